// A private PipeWire daemon for one test: its own runtime folder, a minimal configuration (a
// dummy driver, null sinks, the "default" metadata, access and link modules; no session
// manager, so nothing links unless someone links it), started and stopped by the test. Players
// are pw-play streams with ports of their own, linked to a sink by the test as a session
// manager would; play's own stream is never linked for it.
#ifndef CORVANTILE_TESTS_PLAY_PIPEWIRE_DAEMON_H
#define CORVANTILE_TESTS_PLAY_PIPEWIRE_DAEMON_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvantile::play_test {

class PipeWireDaemon {
  public:
    // Null sinks by name (each described as its name capitalised), at `rate`, in `dir`.
    PipeWireDaemon(const std::string &dir, std::vector<std::string> sinks, int rate);
    ~PipeWireDaemon();
    PipeWireDaemon(const PipeWireDaemon &) = delete;
    PipeWireDaemon &operator=(const PipeWireDaemon &) = delete;

    // Starts the daemon and waits until it answers; false with the reason (its log).
    bool Start(std::string *error);
    // Stops it (SIGTERM, then waits).
    void Stop();
    // The environment a client of this daemon needs.
    std::vector<std::string> Env() const;
    const std::string &runtime() const { return runtime_; }

    // Runs a PipeWire tool (pw-link, pw-metadata, ...) against the daemon; its exit status.
    int Tool(const std::vector<std::string> &argv, std::string *out = nullptr) const;
    // Sets the default output.
    bool SetDefaultSink(const std::string &sink) const;
    // Starts pw-play on a file as application `app` (node name the same), waits for its stream
    // and links it to `sink`. Its process id, or -1.
    pid_t Play(const std::string &file, const std::string &app, const std::string &sink);
    // Waits until a node of that name is in the graph (true) or `seconds` pass.
    bool WaitForNode(const std::string &name, double seconds = 10) const;
    // Ends a player started by Play.
    void StopPlayer(pid_t pid);
    // Whether output port `from` ("node:port") is linked to input port `to`, as pw-link says.
    bool Linked(const std::string &from, const std::string &to) const;
    // Whether any node of that name is in the graph now.
    bool HasNode(const std::string &name) const;

  private:
    std::string dir_, runtime_;
    std::vector<std::string> sinks_;
    int rate_;
    pid_t pid_ = -1;
    std::vector<pid_t> players_;
};

}  // namespace corvantile::play_test

#endif  // CORVANTILE_TESTS_PLAY_PIPEWIRE_DAEMON_H
