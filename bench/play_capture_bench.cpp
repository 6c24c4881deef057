// play's capture, CPU and latency, headless at 1280x720 (SDL's dummy window), 600 frames paced
// at 60 a second while the demo plays:
//
//   CaptureSdl:      SDL's path, its disk driver reading the demo as the input device.
//   CapturePipeWire: a private PipeWire daemon (dummy driver, a null sink, no session manager),
//                    pw-play playing the demo into the sink, play capturing its monitor; also
//                    the latency --stats reports against the daemon's own figure for the
//                    stream: pw_stream_get_time's delay and buffered frames plus the sink's
//                    latency as pw-dump shows it.
//
// Not a test: run it by hand, build/native/bench/play_capture_bench.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/demo_signal.h"
#include "host/play/pipewire_capture.h"
#include "host/play/play_session.h"
#include "host/play/sdl_backend.h"
#include "tests/play/pipewire_daemon.h"

namespace {

using namespace corvantile::host;

constexpr int64_t kFrames = 600;

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// A fresh folder under /tmp, removed with what is in it when the benchmark ends.
struct TempFolder {
    std::string path;
    TempFolder() {
        char name[] = "/tmp/corvantile-capture-bench-XXXXXX";
        if (mkdtemp(name) != nullptr) path = name;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

void WriteDemo(const std::string &path, int subtype) {
    const std::vector<float> demo = SynthesizeDemo();
    SF_INFO info{};
    info.samplerate = kDemoRate;
    info.channels = kDemoChannels;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_writef_float(f, demo.data(), static_cast<sf_count_t>(demo.size() / kDemoChannels));
    sf_close(f);
}

// Shows kFrames frames of the backend's capture at 60 a second; the process's CPU time per frame.
double CaptureCpuPerFrame(play::SdlBackend *backend, benchmark::State &state) {
    ModuleHandle module;
    std::string error;
    if (!module.Open(CORVANTILE_MODULE_PATH, &error)) {
        state.SkipWithError(error.c_str());
        return 0;
    }
    play::PlayOptions o;
    o.width = 1280;
    o.height = 720;
    o.capture = true;
    play::SessionConfig config = play::MakeSessionConfig(o);
    config.frame_period_ns = 1000000000 / 60;
    play::PlaySession session(config, *module.record(), backend);
    session.on_turn = [&](const play::SessionStatus &s) {
        if (s.shown != kFrames) return;
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    };
    const double cpu0 = ProcessCpuSeconds();
    play::SessionEnd end;
    session.PlayCapture(&end, &error);
    const double cpu = ProcessCpuSeconds() - cpu0;
    state.counters["frames"] = static_cast<double>(session.stats().shown);
    state.counters["dropped"] = static_cast<double>(session.stats().dropped);
    state.counters["cpu_ms_per_frame"] = cpu * 1e3 / static_cast<double>(session.stats().shown);
    return cpu;
}

void CaptureSdl(benchmark::State &state) {
    const TempFolder folder;
    const std::string &dir = folder.path;
    {
        // The disk driver reads raw interleaved floats.
        const std::vector<float> demo = SynthesizeDemo();
        std::ofstream(dir + "/demo.raw", std::ios::binary)
            .write(reinterpret_cast<const char *>(demo.data()),
                   static_cast<std::streamsize>(demo.size() * sizeof(float)));
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir + "/demo.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "/out.raw").c_str(), 1);
    for (auto _ : state) {
        play::SdlBackend backend;
        std::string error;
        if (!backend.Start({}, &error) || !backend.OpenWindow(1280, 720, false, "bench", &error) ||
            !backend.OpenCapture("", &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        CaptureCpuPerFrame(&backend, state);
    }
}
BENCHMARK(CaptureSdl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The sink's own latency in frames, from the Latency params pw-dump shows for its input ports.
int64_t SinkLatencyFrames(const corvantile::play_test::PipeWireDaemon &daemon, int rate,
                          int64_t quantum) {
    std::string dump;
    if (daemon.Tool({"pw-dump"}, &dump) != 0) return -1;
    const nlohmann::json all = nlohmann::json::parse(dump, nullptr, false);
    int64_t latency = 0;
    for (const auto &object : all) {
        const auto params = object.value("info", nlohmann::json::object())
                                .value("params", nlohmann::json::object());
        const auto props =
            object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        if (props.value("port.direction", "") != "in" || !params.contains("Latency")) continue;
        for (const auto &l : params["Latency"]) {
            if (l.value("direction", "") != "Input") continue;
            const int64_t frames =
                static_cast<int64_t>(l.value("maxQuantum", 0.0) * static_cast<double>(quantum)) +
                l.value("maxRate", int64_t{0}) + l.value("maxNs", int64_t{0}) * rate / 1000000000;
            latency = std::max(latency, frames);
        }
    }
    return latency;
}

void CapturePipeWire(benchmark::State &state) {
    const TempFolder folder;
    const std::string &dir = folder.path;
    WriteDemo(dir + "/demo.wav", SF_FORMAT_FLOAT);
    corvantile::play_test::PipeWireDaemon daemon(dir, {"speakers"}, kDemoRate);
    std::string error;
    if (!daemon.Start(&error) || !daemon.SetDefaultSink("speakers")) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (const std::string &e : daemon.Env()) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    for (auto _ : state) {
        play::PipeWireCapture capture;
        if (!capture.Connect(&error) || !capture.Open({"system", false, stderr}, &error) ||
            daemon.Play(dir + "/demo.wav", "demo", "speakers") <= 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        play::SdlBackend backend;
        if (!backend.Start({}, &error) || !backend.OpenWindow(1280, 720, false, "bench", &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        backend.UseCapture(capture.device());
        CaptureCpuPerFrame(&backend, state);
        const play::CaptureLatency l = capture.latency();
        const int64_t sink = SinkLatencyFrames(daemon, l.rate, l.quantum);
        state.counters["sink_latency_frames"] = static_cast<double>(sink);
        const double ms = 1000.0 / l.rate;
        state.counters["quantum_ms"] = static_cast<double>(l.quantum) * ms;
        state.counters["stats_latency_ms"] =
            static_cast<double>(l.quantum + l.delay + l.buffered) * ms;
        state.counters["daemon_figure_ms"] = static_cast<double>(l.delay + l.buffered + sink) * ms;
    }
}
BENCHMARK(CapturePipeWire)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
