// speed: the time per render on a large frame, reported only.
#include <algorithm>
#include <vector>

#include "host/check/battery.h"
#include "host/check/check.h"
#include "host/check/module_under_test.h"
#include "host/check/platform/platform.h"

namespace corvantile::host::check {

namespace {

// Times a module's render entry on one 1920x1080 frame, first with a noise block and then with a
// smooth one, and reports both medians without judging them. CheckSpeed opens the module and calls
// prepare before the first render, then hands the same frame to MedianMicroseconds for each block.
// Three untimed renders go first there, so that cold caches and first-touched pages stay out of
// the samples.
double MedianMicroseconds(RenderEntry render, Frame &frame, const SampleBlock &block, int *calls) {
    for (int i = 0; i < 3; ++i)
        render(frame.Row0(), frame.width, frame.height, frame.pitch, &block);
    std::vector<double> times;
    const double start = NowSeconds();
    // Takes 5 samples however slow the render is and stops at 200 however fast; between those, one
    // second ends it. A 300 ms render gives 5 samples in 1.5 s, a 1 ms render 200 in about 0.2 s.
    while (times.size() < 200 && (times.size() < 5 || NowSeconds() - start < 1.0)) {
        const double t0 = NowSeconds();
        render(frame.Row0(), frame.width, frame.height, frame.pitch, &block);
        times.push_back((NowSeconds() - t0) * 1e6);
    }
    std::sort(times.begin(), times.end());
    *calls = static_cast<int>(times.size());
    // The loop leaves at least 5 samples, so the index is valid; an even count gives the upper of
    // the two middle ones, index 100 of 200.
    return times[times.size() / 2];
}

}  // namespace

void CheckSpeed(const CheckContext &context, Reporter &reporter) {
    Module module;
    if (!OpenModule(context, reporter, OpenStage::kEntries, &module)) return;
    reporter.Case("prepare");
    module.prepare();
    Frame frame(1920, 1080, 1920);
    SampleBlock noise, smooth;
    FillSeededBlock(kNoiseBlock, context.seed, &noise);
    FillSeededBlock(kSmoothBlock, context.seed, &smooth);
    int noise_calls = 0, smooth_calls = 0;
    reporter.Case("timing render on 1920x1080 pitch 1920 block noise");
    const double noise_us = MedianMicroseconds(module.render, frame, noise, &noise_calls);
    reporter.Case("timing render on 1920x1080 pitch 1920 block smooth");
    const double smooth_us = MedianMicroseconds(module.render, frame, smooth, &smooth_calls);
    CloseModule(&module);
    reporter.Value("noise_us", noise_us);
    reporter.Value("smooth_us", smooth_us);
    reporter.Pass(
        Format("%.1f us per render on 1920x1080 with a noise block, %.1f us with a "
               "smooth one (medians of %d and %d calls)",
               noise_us, smooth_us, noise_calls, smooth_calls));
}

}  // namespace corvantile::host::check
