/*
 * Runs a throwaway PipeWire server out of a test's own folder and drives it with the command-line
 * tools. The constructor only writes the configuration; Start spawns the daemon and polls it until
 * it answers. From then on queries, the default sink and links go through Tool, which runs a
 * program with the variables from Env so that it reaches this daemon and not the user's.
 * Long-lived processes go through StartLogged and End instead. Play records its process ids in
 * players_, and the destructor ends those before it stops the daemon.
 */
#include "tests/play/pipewire_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

#include "host/testkit/spawn.h"

extern char **environ;

namespace corvantile::play_test {
namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values. An empty
// string comes back as it is.
std::string Capitalised(std::string s) {
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

void Pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Starts argv with the environment plus `env`, standard output and error to `log`.
pid_t StartLogged(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &log) {
    // The caller's entries go in first, then each inherited entry whose name is not among them. A
    // user's own XDG_RUNTIME_DIR is dropped this way, so the child sees only the test's.
    std::vector<std::string> all = env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string &mine : env)
            if (mine.substr(0, mine.find('=')) == entry.substr(0, entry.find('='))) replaced = true;
        if (!replaced) all.push_back(entry);
    }
    // These arrays point into the strings of argv and all, so neither may change or go away before
    // the spawn. Both must end in a null pointer.
    std::vector<char *> args, envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    for (const std::string &e : all) envp.push_back(const_cast<char *>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of an earlier run when Start is called again after Stop.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order they were added, so standard output is already the log when
    // standard error is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ids of 0 and below are turned away first, since kill would take them as a process group or as
// every process it may signal. SIGTERM then gets 50 polls 0.1 s apart, about 5 s, before SIGKILL.
// The waitpid calls also reap the child.
void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        Pause(0.1);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

PipeWireDaemon::PipeWireDaemon(const std::string &dir, std::vector<std::string> sinks, int rate)
    : dir_(dir), runtime_(dir + "/runtime"), sinks_(std::move(sinks)), rate_(rate) {
    // mkdir makes only the last level, so dir must exist already. The file stream is closed when
    // the constructor returns, which completes the configuration before Start can use it.
    mkdir(runtime_.c_str(), 0700);
    std::ofstream conf(dir_ + "/pipewire.conf");
    conf << "context.properties = {\n"
         << "  core.daemon = true\n  core.name = pipewire-0\n  support.dbus = false\n"
         << "  default.clock.rate = " << rate_ << "\n  default.clock.allowed-rates = [ " << rate_
         << " ]\n  default.clock.quantum = 1024\n  default.clock.min-quantum = 32\n"
         << "  default.clock.max-quantum = 2048\n}\n"
         << "context.spa-libs = {\n  audio.convert.* = audioconvert/libspa-audioconvert\n"
         << "  support.* = support/libspa-support\n}\n"
         // Without the metadata and access modules clients see no objects and no default.
         << "context.modules = [\n"
         << "  { name = libpipewire-module-protocol-native }\n"
         << "  { name = libpipewire-module-metadata }\n"
         << "  { name = libpipewire-module-access }\n"
         << "  { name = libpipewire-module-spa-node-factory }\n"
         << "  { name = libpipewire-module-client-node }\n"
         << "  { name = libpipewire-module-adapter }\n"
         << "  { name = libpipewire-module-link-factory }\n]\n"
         << "context.objects = [\n"
         << "  { factory = spa-node-factory args = { factory.name = support.node.driver\n"
         << "      node.name = Dummy-Driver priority.driver = 8000 } }\n"
         << "  { factory = metadata args = { metadata.name = default } }\n";
    // The dsp port mode with monitor = true gives a sink the playback_FL, playback_FR, monitor_FL
    // and monitor_FR ports that Play and the tests link by name. Names are written without quotes,
    // so they must be single plain words.
    for (const std::string &sink : sinks_)
        conf << "  { factory = adapter args = { factory.name = support.null-audio-sink\n"
             << "      node.name = " << sink << " node.description = " << Capitalised(sink)
             << "\n      media.class = Audio/Sink audio.position = [ FL FR ]\n"
             << "      adapter.auto-port-config = { mode = dsp monitor = true position = preserve"
             << " } } }\n";
    conf << "]\n";
}

PipeWireDaemon::~PipeWireDaemon() {
    for (pid_t p : players_) End(p);
    Stop();
}

// PULSE_SERVER names a socket that nothing here creates, so a PulseAudio client fails to connect
// and does not fall back to the user's server.
std::vector<std::string> PipeWireDaemon::Env() const {
    return {"XDG_RUNTIME_DIR=" + runtime_, "PIPEWIRE_RUNTIME_DIR=" + runtime_,
            "PIPEWIRE_REMOTE=pipewire-0", "PULSE_SERVER=unix:" + runtime_ + "/no-pulse"};
}

bool PipeWireDaemon::Start(std::string *error) {
    pid_ = StartLogged({"pipewire", "-c", dir_ + "/pipewire.conf"}, Env(), dir_ + "/daemon.log");
    for (int i = 0; pid_ > 0 && i < 100; ++i) {
        if (Tool({"pw-cli", "info", "0"}) == 0) return true;
        // A daemon that has exited is reaped here. Clearing pid_ keeps Stop from signalling an id
        // the system may have given to another process. After a plain timeout pid_ stays set, so
        // Stop still ends the daemon.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        Pause(0.1);
    }
    std::ifstream log(dir_ + "/daemon.log");
    *error = "the private PipeWire daemon did not start: " +
             std::string(std::istreambuf_iterator<char>(log), {});
    return false;
}

// With pid_ at -1 a second Stop, such as the destructor's, does nothing. Start may be called again
// with the same configuration; players are left alone.
void PipeWireDaemon::Stop() {
    End(pid_);
    pid_ = -1;
}

int PipeWireDaemon::Tool(const std::vector<std::string> &argv, std::string *out) const {
    host::SpawnSpec spec;
    spec.argv = argv;
    if (spec.argv[0].find('/') == std::string::npos) spec.argv[0] = "/usr/bin/" + spec.argv[0];
    spec.env = Env();
    const host::SpawnResult r = host::Spawn(spec);
    if (out != nullptr) *out = r.out;
    return r.status;
}

bool PipeWireDaemon::SetDefaultSink(const std::string &sink) const {
    return Tool({"pw-metadata", "0", "default.audio.sink", "{ \"name\": \"" + sink + "\" }",
                 "Spa:String:JSON"}) == 0;
}

bool PipeWireDaemon::HasNode(const std::string &name) const {
    std::string nodes;
    // The closing quote is part of the search, so "alpha" does not match a node called "alphabet".
    // A failed pw-cli counts as no node.
    return Tool({"pw-cli", "ls", "Node"}, &nodes) == 0 &&
           nodes.find("node.name = \"" + name + "\"") != std::string::npos;
}

bool PipeWireDaemon::WaitForNode(const std::string &name, double seconds) const {
    for (double waited = 0; waited < seconds; waited += 0.1) {
        if (HasNode(name)) return true;
        Pause(0.1);
    }
    return false;
}

bool PipeWireDaemon::Linked(const std::string &from, const std::string &to) const {
    std::string text;
    if (Tool({"pw-link", "-l"}, &text) != 0) return false;
    // Each output port on a line of its own, then "  |-> input" for each of its links.
    std::string port;
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline ends at text.size(), and at then moves past the end, which
        // stops the loop.
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line[0] != ' ') port = line;
        // The input name must end the line. For "  |-> Corvantile:input_FL" the arrow is found at
        // 2, and 2 + 4 + 19 is the line's 25 characters; an input_FL2 would make it 26 and not
        // match.
        if (port == from && line.find("|-> " + to) != std::string::npos &&
            line.size() == line.find("|-> " + to) + 4 + to.size())
            return true;
    }
    return false;
}

pid_t PipeWireDaemon::Play(const std::string &file, const std::string &app,
                           const std::string &sink) {
    const pid_t pid = StartLogged(
        {"pw-play", "-P",
         "{ application.name = " + app + " node.name = " + app +
             " adapter.auto-port-config = { mode = dsp monitor = false position = preserve } }",
         file},
        Env(), dir_ + "/" + app + ".log");
    if (pid <= 0) return -1;
    // Recorded before linking, so the destructor still ends the player when linking fails and the
    // caller gets only -1.
    players_.push_back(pid);
    // Its ports follow the node; link them as a session manager would.
    for (const char *channel : {"FL", "FR"}) {
        int tries = 0;
        // pw-link fails until both ports exist, so retrying it is also the wait for the stream: up
        // to 100 tries 0.05 s apart for each channel.
        while (Tool({"pw-link", app + ":output_" + channel, sink + ":playback_" + channel}) != 0) {
            if (++tries == 100) return -1;
            Pause(0.05);
        }
    }
    return pid;
}

void PipeWireDaemon::StopPlayer(pid_t pid) {
    End(pid);
    players_.erase(std::remove(players_.begin(), players_.end(), pid), players_.end());
}

}  // namespace corvantile::play_test
