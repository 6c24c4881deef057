// corvantile-host play --capture against a private PipeWire daemon, the program as users run
// it (SDL's dummy window): the listing, what happens with no daemon, no match, a node that goes
// and a daemon that restarts, and that play never leaves its stream behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/play/pipewire_daemon.h"
#include "tests/play/play_test_support.h"

namespace corvantile::play_test {
namespace {

constexpr int kRate = 48000;

// Counts newlines, so a last line without one is not counted; a check for one line also requires
// that it be ended.
int Lines(const std::string &text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> With(std::vector<std::string> env, const std::vector<std::string> &more) {
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// Only the sleeps count towards `seconds`. A condition that runs pw-link several times makes the
// real limit longer than the 10 s of about 200 polls.
bool Eventually(const std::function<bool()> &condition, double seconds = 10) {
    for (double waited = 0; waited < seconds; waited += 0.05) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Each test gets a new fixture and so a folder of its own for the tone, the daemon's configuration
// and its socket. The daemon and the child are locals of the test body, so they are gone before
// dir_ is.
class PipeWireE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // 8 * 48000 is 384000 frames, 8 s of sound. A player leaves the graph when its file ends,
        // so checks that need it there have to fit in that time.
        WriteWav(dir_ / "tone.wav", TaggedSamples(8 * kRate, 2), 2, kRate, SF_FORMAT_PCM_16);
    }
    Job CaptureJob(const PipeWireDaemon &daemon, std::vector<std::string> args) {
        Job job;
        args.insert(args.begin(), "play");
        job.args = args;
        // SDL gets dummy drivers for window and sound, while daemon.Env() points the PipeWire side
        // at the test's daemon. The two lists share no variable name, so neither overrides the
        // other.
        job.env = With(daemon.Env(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
        return job;
    }
    // Quits a running capture as Ctrl-C would; its outcome.
    static Outcome Quit(Child *child) {
        kill(child->pid(), SIGINT);
        return child->Wait(20);
    }

    TempDir dir_;
};

TEST_F(PipeWireE2eTest, ListingShowsTheMonitorAndThePlayersStreams) {
    PipeWireDaemon daemon(dir_.path(), {"speakers", "quiet"}, kRate);
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    ASSERT_TRUE(daemon.SetDefaultSink("speakers"));
    ASSERT_GT(daemon.Play(dir_ / "tone.wav", "alpha", "speakers"), 0);
    ASSERT_GT(daemon.Play(dir_ / "tone.wav", "beta", "quiet"), 0);

    const Outcome list = RunHost(CaptureJob(daemon, {"--capture", "list"}));
    ASSERT_EQ(list.status, 0) << list.err;
    // "Speakers" and "Quiet" are the descriptions the daemon's configuration makes from the sink
    // names. The system line names Speakers because that sink was made the default above.
    const std::pair<const char *, const char *> lines[] = {
        {"system", "what the default output plays: the monitor of sink Speakers"},
        {"speakers", "the monitor of sink Speakers"},
        {"quiet", "the monitor of sink Quiet"},
        {"app:alpha", "application alpha: 1 stream"},
        {"beta", "stream of beta"},
    };
    // The pattern ties the name to the start of a line and the text to its end, with any number of
    // spaces between, so column widths may change. The names and texts go in unescaped and must
    // hold no regex characters.
    for (const auto &[name, what] : lines)
        EXPECT_TRUE(std::regex_search(
            list.out, std::regex(std::string("(^|\n)") + name + " +" + what + "\n")))
            << name << " in\n"
            << list.out;
    // --list-devices shows the same lines, under its heading.
    const Outcome devices = RunHost(CaptureJob(daemon, {"--list-devices"}));
    ASSERT_EQ(devices.status, 0) << devices.err;
    std::string indented;
    // Puts two spaces before each line and keeps its newline. The loop relies on the listing
    // ending in a newline.
    for (size_t at = 0; at < list.out.size();) {
        const size_t end = list.out.find('\n', at);
        indented += "  " + list.out.substr(at, end + 1 - at);
        at = end + 1;
    }
    // Searching for heading and lines as one string also checks their order and that nothing
    // stands between them.
    EXPECT_NE(devices.out.find("capture devices (--capture NAME):\n" + indented), std::string::npos)
        << devices.out;
}

TEST_F(PipeWireE2eTest, WithoutADaemonOnlySdlsFormsGoOn) {
    // A runtime folder where no daemon listens.
    Job job;
    job.env = {"XDG_RUNTIME_DIR=" + dir_.path(),
               "PIPEWIRE_RUNTIME_DIR=" + dir_.path(),
               "PULSE_SERVER=unix:" + dir_.path() + "/none",
               "SDL_VIDEODRIVER=dummy",
               "SDL_AUDIODRIVER=disk",
               "SDL_DISKAUDIOFILE=" + dir_ / "out.raw",
               "SDL_DISKAUDIOFILEIN=" + dir_ / "tone.wav"};
    // These three forms need PipeWire: the listing, an application and a named monitor. Each must
    // be refused with status 2 and a single line, with no fallback to SDL.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--capture", "list"},
                                                 {"--capture", "app:alpha"},
                                                 {"--capture", "alsa_output.monitor"}}) {
        job.args = {"play"};
        job.args.insert(job.args.end(), args.begin(), args.end());
        const Outcome r = RunHost(job);
        EXPECT_EQ(r.status, 2) << args[1] << ": " << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("no PipeWire daemon answers"), std::string::npos) << r.err;
    }
    // Bare --capture records through SDL (its disk driver here), saying so once.
    job.args = {"play", "--capture", "--stats"};
    // A capture has no end of its own, so it runs for a second, enough to open the device and
    // report it, and is then interrupted.
    Child child(job);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Outcome r = Quit(&child);
    EXPECT_EQ(r.signal, SIGINT) << r.err;
    EXPECT_NE(r.err.find("no PipeWire daemon answers"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no PipeWire daemon answers; capturing through SDL's disk driver\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("recording from 'default input'"), std::string::npos) << r.err;
}

TEST_F(PipeWireE2eTest, NoMatchNamesCloseOnesOrWaitsForIt) {
    PipeWireDaemon daemon(dir_.path(), {"speakers"}, kRate);
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    ASSERT_TRUE(daemon.SetDefaultSink("speakers"));
    ASSERT_GT(daemon.Play(dir_ / "tone.wav", "alpha", "speakers"), 0);
    // "alpah" is alpha with its last two letters swapped: no match, but near enough to be
    // suggested.
    const Outcome r = RunHost(CaptureJob(daemon, {"--capture", "app:alpah"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("close: app:alpha"), std::string::npos) << r.err;
    EXPECT_FALSE(daemon.HasNode("Corvantile"));

    // With --wait the window opens and play links itself to gamma once it plays.
    Child child(CaptureJob(daemon, {"--capture", "app:gamma", "--wait"}));
    // The node must appear while no gamma exists, which shows that play is waiting and has not
    // given up. Only then is gamma started.
    ASSERT_TRUE(daemon.WaitForNode("Corvantile"));
    ASSERT_GT(daemon.Play(dir_ / "tone.wav", "gamma", "speakers"), 0);
    EXPECT_TRUE(Eventually([&] {
        return daemon.Linked("gamma:output_FL", "Corvantile:input_FL") &&
               daemon.Linked("gamma:output_FR", "Corvantile:input_FR");
    }));
    // alpha was started on the same sink, so this tells linking the application asked for from
    // linking whatever plays there.
    EXPECT_FALSE(daemon.Linked("alpha:output_FL", "Corvantile:input_FL"));
    const Outcome waited = Quit(&child);
    EXPECT_EQ(waited.signal, SIGINT) << waited.err;
    EXPECT_NE(waited.err.find("waiting for application 'gamma' to appear"), std::string::npos)
        << waited.err;
    // Quit has already waited for the process to end, so a node found now would have outlived its
    // program.
    EXPECT_FALSE(daemon.HasNode("Corvantile")) << "play left its stream behind";
}

TEST_F(PipeWireE2eTest, SystemFollowsTheDefaultOutput) {
    PipeWireDaemon daemon(dir_.path(), {"speakers", "quiet"}, kRate);
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    ASSERT_TRUE(daemon.SetDefaultSink("speakers"));
    Child child(CaptureJob(daemon, {"--capture", "system"}));
    ASSERT_TRUE(Eventually([&] {
        return daemon.Linked("speakers:monitor_FL", "Corvantile:input_FL") &&
               daemon.Linked("speakers:monitor_FR", "Corvantile:input_FR");
    }));
    // Only the default changes here; both sinks stay in the graph, so play has to act on the
    // metadata and not on a node that vanished.
    ASSERT_TRUE(daemon.SetDefaultSink("quiet"));
    // The new links and the loss of the old one must hold in the same poll. Adding quiet while
    // still recording speakers would not pass.
    EXPECT_TRUE(Eventually([&] {
        return daemon.Linked("quiet:monitor_FL", "Corvantile:input_FL") &&
               daemon.Linked("quiet:monitor_FR", "Corvantile:input_FR") &&
               !daemon.Linked("speakers:monitor_FL", "Corvantile:input_FL");
    }));
    const Outcome r = Quit(&child);
    EXPECT_EQ(r.signal, SIGINT) << r.err;
}

TEST_F(PipeWireE2eTest, ANodeThatGoesAndComesBack) {
    PipeWireDaemon daemon(dir_.path(), {"speakers"}, kRate);
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    ASSERT_TRUE(daemon.SetDefaultSink("speakers"));
    const pid_t first = daemon.Play(dir_ / "tone.wav", "alpha", "speakers");
    ASSERT_GT(first, 0);
    Child child(CaptureJob(daemon, {"--capture", "alpha"}));
    ASSERT_TRUE(
        Eventually([&] { return daemon.Linked("alpha:output_FL", "Corvantile:input_FL"); }));
    daemon.StopPlayer(first);
    // Leaves play time to see the node go before another of the same name arrives; the message
    // that it is gone is checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_GT(daemon.Play(dir_ / "tone.wav", "alpha", "speakers"), 0);
    // The second player is a new process with a new node, so play has to find it again by name.
    // Standard error is checked only after Quit, when the outcome holds it.
    EXPECT_TRUE(
        Eventually([&] { return daemon.Linked("alpha:output_FR", "Corvantile:input_FR"); }));
    const Outcome r = Quit(&child);
    EXPECT_EQ(r.signal, SIGINT) << r.err;
    EXPECT_NE(r.err.find("'alpha' is gone; the picture fades until it comes back"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("'alpha' is back"), std::string::npos) << r.err;
}

TEST_F(PipeWireE2eTest, PlayReconnectsWhenTheDaemonRestarts) {
    auto daemon =
        std::make_unique<PipeWireDaemon>(dir_.path(), std::vector<std::string>{"speakers"}, kRate);
    std::string error;
    ASSERT_TRUE(daemon->Start(&error)) << error;
    ASSERT_TRUE(daemon->SetDefaultSink("speakers"));
    Child child(CaptureJob(*daemon, {"--capture", "system", "--stats"}));
    ASSERT_TRUE(
        Eventually([&] { return daemon->Linked("speakers:monitor_FL", "Corvantile:input_FL"); }));
    // The same object is stopped and started again, so the socket's folder and name stay as they
    // were and the environment given to the child still leads to the new daemon.
    daemon->Stop();
    // A stretch with no daemon at all, so that play meets the loss before it can reconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(daemon->Start(&error)) << error;
    // The default sink lived in the old daemon's metadata and no session manager restores it.
    // Without setting it again, system would stand for nothing and the links below would not come
    // back.
    ASSERT_TRUE(daemon->SetDefaultSink("speakers"));
    EXPECT_TRUE(Eventually([&] {
        return daemon->Linked("speakers:monitor_FL", "Corvantile:input_FL") &&
               daemon->Linked("speakers:monitor_FR", "Corvantile:input_FR");
    }));
    const Outcome r = Quit(&child);
    EXPECT_EQ(r.signal, SIGINT) << r.err;
    EXPECT_NE(r.err.find("the PipeWire daemon went away; reconnecting"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("reconnected to the PipeWire daemon"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("capture latency"), std::string::npos) << r.err;
    // This asks the restarted daemon, where the stream made after reconnecting must be gone too.
    EXPECT_FALSE(daemon->HasNode("Corvantile")) << "play left its stream behind";
}

}  // namespace
}  // namespace corvantile::play_test
