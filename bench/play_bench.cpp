// CPU time of corvantile-host play per frame shown, headless: SDL's dummy window (its software
// renderer) and its dummy sound device, the demo at 1280x720.
//
//   PlayAt60: the player as it runs, paced to 60 frames a second with the sound playing; the
//             CPU time of the whole process (sound thread included) over the frames shown.
//   FrameWork: the same frames back to back without waiting, without sound: the work of a
//             frame alone (block, fade, module, upload, scale, present).
//
// Not a test: run it by hand, build/native/bench/play_bench.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/demo_signal.h"
#include "host/play/play_session.h"
#include "host/play/sdl_backend.h"

namespace {

using namespace corvantile::host;

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The SDL devices, waits skipped: frames as fast as they can be made, the time spent showing
// them (texture upload, scaling, present) counted apart.
class Unpaced : public play::SdlBackend {
  public:
    void WaitUntil(int64_t) override {}
    void Present(const uint32_t *pixels) override {
        const double t0 = ThreadCpuSeconds();
        play::SdlBackend::Present(pixels);
        present_cpu += ThreadCpuSeconds() - t0;
    }
    double present_cpu = 0;
};

struct Result {
    int64_t shown = 0;
    int64_t dropped = 0;
    double cpu = 0;
    double wall = 0;
};

Result Play(play::SdlBackend *backend, bool sound, int64_t frames, std::string *error) {
    ModuleHandle module;
    Result r;
    if (!module.Open(CORVANTILE_MODULE_PATH, error)) return r;
    const std::vector<float> demo = SynthesizeDemo();
    play::PlayOptions o;
    o.width = 1280;
    o.height = 720;
    o.loop = true;
    play::SessionConfig config = play::MakeSessionConfig(o);
    if (!backend->Start({}, error) || !backend->OpenWindow(1280, 720, false, "bench", error) ||
        (sound && !backend->OpenPlayback(kDemoRate, kDemoChannels, error))) {
        return r;
    }
    config.frame_period_ns = backend->FramePeriodNs(60);
    play::PlaySession session(config, *module.record(), backend);
    session.on_turn = [&](const play::SessionStatus &s) {
        if (s.shown != frames) return;
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    };
    const double cpu0 = ProcessCpuSeconds();
    const int64_t wall0 = backend->NowNs();
    play::SessionEnd end;
    const bool ok = session.PlaySource(
        [&](AudioSource *a, std::string *) {
            a->OpenMemory(demo, kDemoChannels, kDemoRate);
            return true;
        },
        &end, error);
    r.cpu = ProcessCpuSeconds() - cpu0;
    r.wall = static_cast<double>(backend->NowNs() - wall0) * 1e-9;
    r.shown = ok ? session.stats().shown : 0;
    r.dropped = session.stats().dropped;
    return r;
}

void Report(benchmark::State &state, const Result &r) {
    state.counters["frames"] = static_cast<double>(r.shown);
    state.counters["dropped"] = static_cast<double>(r.dropped);
    state.counters["cpu_ms_per_frame"] = r.cpu * 1e3 / static_cast<double>(r.shown);
    state.counters["wall_ms_per_frame"] = r.wall * 1e3 / static_cast<double>(r.shown);
    state.counters["cpu_share_%"] = 100.0 * r.cpu / r.wall;
}

void PlayAt60(benchmark::State &state) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (auto _ : state) {
        play::SdlBackend backend;
        std::string error;
        const Result r = Play(&backend, true, 600, &error);
        if (r.shown == 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        Report(state, r);
    }
}
BENCHMARK(PlayAt60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void FrameWork(benchmark::State &state) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    for (auto _ : state) {
        Unpaced backend;
        std::string error;
        const Result r = Play(&backend, false, 2000, &error);
        if (r.shown == 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        Report(state, r);
        state.counters["present_ms_per_frame"] =
            backend.present_cpu * 1e3 / static_cast<double>(r.shown);
        state.counters["draw_ms_per_frame"] =
            (r.cpu - backend.present_cpu) * 1e3 / static_cast<double>(r.shown);
    }
}
BENCHMARK(FrameWork)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
