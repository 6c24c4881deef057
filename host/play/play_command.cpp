// corvantile-host play: a module run live over music in a window, as a player runs it.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/guard/module_guard.h"
#include "host/loader/module_handle.h"
#include "host/media/audio_source.h"
#include "host/media/demo_signal.h"
#include "host/options/option_table.h"
#include "host/play/pipewire_capture.h"
#include "host/play/play_options.h"
#include "host/play/play_session.h"
#include "host/play/sdl_backend.h"

namespace corvantile::host {
namespace {

using play::PlayOptions;

constexpr char kProgram[] = "corvantile-host play";

// Ctrl-C, a hang-up or a terminate end the loop as q does; the devices close, the stats print,
// and the process then ends by the same signal, as render does. A module that crashes or does
// not return is handled as in render (module_guard.h).
void InstallSignalHandlers() {
    InstallModuleGuard(kProgram);
}

int Fail(const std::string &message) {
    return FailCommand(kProgram, message);
}

// Writes a single line in pieces: the counts come first without a newline, and the branch taken
// ends it. A null pipewire with o.capture set means SDL did the recording. The rate is used only
// for playback, as a capture device brings its own.
void PrintStats(const play::SessionStats &s, const PlayOptions &o, const play::SdlBackend &b,
                const play::PipeWireCapture *pipewire, int rate) {
    std::fprintf(stderr,
                 "corvantile-host play: %lld frames shown, %lld dropped, %lld audio underruns",
                 static_cast<long long>(s.shown), static_cast<long long>(s.dropped),
                 static_cast<long long>(s.underruns));
    if (o.capture && pipewire != nullptr) {
        std::fprintf(stderr, "; recording %s from PipeWire, %lld capture overruns; %s",
                     b.capture_device().name.c_str(), static_cast<long long>(pipewire->overruns()),
                     play::DescribeCaptureLatency(pipewire->latency()).c_str());
        if (o.av_offset_ms != 0)
            std::fprintf(stderr, ", --av-offset %+lld ms", static_cast<long long>(o.av_offset_ms));
        std::fputc('\n', stderr);
    } else if (o.capture) {
        const play::CaptureDevice &c = b.capture_device();
        std::fprintf(stderr,
                     "; recording from '%s', the newest samples drawn; capture buffer %lld "
                     "frames (%.1f ms), %lld capture overruns\n",
                     c.name.c_str(), static_cast<long long>(c.buffer), 1000.0 * c.buffer / c.rate,
                     static_cast<long long>(b.capture_overruns()));
    } else if (o.no_audio) {
        std::fprintf(stderr, "; no sound device (--no-audio), the wall clock paces the picture\n");
    } else {
        const int64_t buffer = b.playback_buffer();
        // With a 1024-frame buffer the doubled figure is 2048 frames, or 42.7 ms at 48000 Hz.
        const int64_t latency = play::LatencyEstimate(buffer);
        std::fprintf(stderr,
                     "; latency estimate %.1f ms (2 x the %lld-frame device buffer at %d Hz on "
                     "SDL's %s driver; SDL reports no latency)",
                     1000.0 * latency / rate, static_cast<long long>(buffer), rate,
                     b.audio_driver().c_str());
        if (o.av_offset_ms != 0)
            std::fprintf(stderr, ", --av-offset %+lld ms", static_cast<long long>(o.av_offset_ms));
        std::fputc('\n', stderr);
    }
}

// Runs from the cheap checks to the costly ones: options, listings, input, module, and only then
// devices and a window. Each failure returns through Fail, and what was opened up to then is
// closed by its destructor.
int Play(int argc, char **argv) {
    PlayOptions o;
    std::string error;
    if (!play::ParsePlayOptions(argc, argv, &o, &error)) return Fail(error);
    if (o.help) {
        std::fputs(play::PlayHelp().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("corvantile-host %s\n", kVersion);
        return 0;
    }
    InstallSignalHandlers();

    // PipeWire first where its daemon answers; without one, what SDL offers.
    const bool listing = o.capture && o.capture_device == play::kListCapture;
    std::unique_ptr<play::PipeWireCapture> pipewire;
    std::string no_pipewire;  // why not, for a device name SDL does not know either
    if (o.list_devices || o.capture) {
        pipewire = std::make_unique<play::PipeWireCapture>();
        if (!pipewire->Connect(&error)) {
            pipewire.reset();
            // A listing or an application's name has no counterpart in SDL, so these fail here.
            // Searching backwards from position 0 tests only whether the name starts with the
            // prefix.
            if (listing || (o.capture && o.capture_device.rfind(play::kAppPrefix, 0) == 0))
                return Fail("--capture " + o.capture_device + " needs PipeWire: " + error);
            // Falling back to SDL is not an error yet; the reason is kept for the messages further
            // down.
            no_pipewire = error;
        }
    }
    if (pipewire != nullptr && (listing || o.list_devices)) {
        if (listing)
            pipewire->PrintChoices(stdout);
        else
            pipewire->PrintDevices(stdout);
        return 0;
    }
    // Reached only without PipeWire, and only for --list-devices, since --capture list has already
    // failed above.
    if (o.list_devices) {
        play::SdlBackend lister;
        play::SdlSetup setup;
        setup.video = false;
        setup.include_monitors = true;
        if (!lister.Start(setup, &error) || !lister.ListDevices(stdout, &error)) return Fail(error);
        return 0;
    }

    // The input and the module first: a bad file fails before any window opens.
    std::vector<float> demo;
    if (!o.capture && o.input.empty()) demo = SynthesizeDemo();
    // Every open after the first takes its length and decoder: the first may have decoded the
    // whole file to count it.
    AudioInfo info;
    bool probed = false;
    // Holds demo, info and probed by reference, so all three must outlive the session that calls
    // it. It reads probed at each call: the probe below passes null, later opens pass the info it
    // found.
    const play::PlaySession::SourceOpener open = [&](AudioSource *source, std::string *why) {
        if (!o.input.empty()) return source->OpenFile(o.input, why, probed ? &info : nullptr);
        source->OpenMemory(demo, kDemoChannels, kDemoRate);
        return true;
    };
    // A capture has no source to probe. Its info stays at the defaults, and the rate is taken from
    // the device later.
    if (!o.capture) {
        AudioSource probe;
        if (!open(&probe, &error)) return Fail(error);
        info = probe.info();
        probed = true;
    }
    if (o.plugin.empty()) o.plugin = DefaultModulePath();
    // Declared outside the block below, so the module is still loaded when the session using its
    // record is destroyed.
    ModuleHandle module;
    if (!OpenGuardedModule(o.plugin, &module, &error)) return Fail(error);
    const ModuleRecord record = GuardedRecord(*module.record());

    // Connect has only reached the daemon so far; the capture itself is opened here, after the
    // module has loaded and before there is a window to close again.
    if (pipewire != nullptr) {
        play::PipeWireSetup capture;
        capture.device = o.capture_device;
        capture.wait = o.wait;
        if (!pipewire->Open(capture, &error)) return Fail(error);
    }

    play::SessionConfig config = play::MakeSessionConfig(o);

    bool ok = false;
    int rate = info.rate;
    {
        // The block ends the session and then the backend before the result is looked at, so the
        // window is closed by the time an error is printed or a signal ends the process. The
        // pipewire object lies outside because the backend uses its device.
        play::SdlBackend backend;
        play::SdlSetup setup;
        // SDL is asked to include monitors only when the system's sound is wanted, as that is
        // where it can be recorded.
        setup.include_monitors = o.capture && o.capture_device == play::kSystemCapture;
        setup.stop = StopSignalFlag();
        const std::string title = "Corvantile - " + config.title_name;
        if (!backend.Start(setup, &error) ||
            !backend.OpenWindow(o.width, o.height, o.fullscreen, title, &error))
            return Fail(error);
        if (o.capture) {
            // A device from PipeWire is already running and is only handed over. Otherwise SDL
            // opens the name: if it fails, both reasons are reported, and if it succeeds, a note
            // says which driver is used and why.
            if (pipewire != nullptr)
                backend.UseCapture(pipewire->device());
            else if (!backend.OpenCapture(o.capture_device, &error))
                return Fail(no_pipewire.empty() ? error : error + "; " + no_pipewire);
            else if (!no_pipewire.empty())
                std::fprintf(stderr,
                             "corvantile-host play: %s; capturing through SDL's %s driver\n",
                             no_pipewire.c_str(), backend.audio_driver().c_str());
            // The device's name is known only now, after the window got its first title; the
            // session receives the new one through config.
            config.title_name = "capture: " + backend.capture().name;
            rate = backend.capture().rate;
        } else if (!o.no_audio) {
            // Opened at the source's own rate, found by the probe. With --no-audio this is skipped
            // and the wall clock paces the picture.
            if (!backend.OpenPlayback(info.rate, play::PlaybackChannels(info.channels), &error))
                return Fail(error);
        }
        // Asks the started backend, so it cannot be filled in with the rest of config; it must be
        // set before the session is built from it.
        config.frame_period_ns = backend.FramePeriodNs(o.fps_cap);

        play::PlaySession session(config, record, &backend);
        play::SessionEnd end = play::SessionEnd::kQuit;
        // Only a source needs the opener, since it may be opened more than once. The result is
        // kept rather than returned so that the stats are printed even after a failure.
        ok = o.capture ? session.PlayCapture(&end, &error) : session.PlaySource(open, &end, &error);
        if (o.stats) PrintStats(session.stats(), o, backend, pipewire.get(), rate);
    }
    // A failure is reported ahead of a signal, so a run that broke off does not pass for one
    // merely interrupted.
    if (!ok) return Fail(error);
    if (StopSignal() != 0) EndBySignal(StopSignal());
    return 0;
}

}  // namespace

// The last argument is the text for running out of memory; it points to --size because the
// picture's size is what the user can reduce.
int RunPlay(int argc, char **argv) {
    return RunCommand(kProgram, Play, argc, argv,
                      "not enough memory to play (a smaller --size needs less)");
}

}  // namespace corvantile::host
