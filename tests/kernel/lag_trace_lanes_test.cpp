// The wide copies' vector run at eight lanes, the AVX-512 copy's width, built here for AVX2: on
// a processor without AVX-512 its loops (groups of eight, four groups a run, the lanes folded in
// three steps) are still held to the rules, bit for bit. Only the AVX-512 instructions
// themselves then go untried, and lag_trace_exact_test reports the AVX-512 copy as skipped.
#include <gtest/gtest.h>

#include <string>

#include "draw/lag_trace.h"
#include "draw/lag_trace_runs.h"
#include "tests/support/trace_battery.h"

namespace corvantile {
namespace {

#if defined(__i386__) || defined(__x86_64__)

__attribute__((target("avx2"))) void EightLanesOnAvx2(const trace::Trace &t) {
    trace::DrawRuns<8, kTraceLag>(t);
}

// As PlotLagTrace draws one channel, through the eight-lane run wherever a wide copy would draw.
int32_t DrawEightLanes(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                       const int8_t *samples, const ChannelRamp *ramp) {
    trace::Trace t;
    if (!trace::MakeTrace(pixels, width, height, pitch, samples, ramp, kTraceLag, &t)) return 1;
    const int64_t span =
        static_cast<int64_t>(height) * (pitch < 0 ? -int64_t{pitch} : pitch) + width;
    if (!trace::WideCopiesTake(width, height) || span > INT32_MAX)
        return PlotLagTraceOn(TracePath::kPlain, pixels, width, height, pitch, samples, ramp);
    EightLanesOnAvx2(t);
    return 1;
}

class EightLanes : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TracePathAvailable(TracePath::kAvx2))
            GTEST_SKIP() << "needs AVX2: " << check::WhyPathCannotRun(TracePath::kAvx2);
    }
};

TEST_F(EightLanes, SeededBlocksAndGeometries) {
    int failures = 0;
    for (uint32_t seed = 1; seed <= 3000 && failures < 5; ++seed) {
        const check::TraceCase c = check::SeededTraceCase(seed);
        const std::string difference = check::CompareWithRules(c, "eight lanes", DrawEightLanes);
        if (!difference.empty()) {
            ++failures;
            ADD_FAILURE() << check::Describe(c) << ": " << difference;
        }
    }
}

TEST_F(EightLanes, EveryShapeOnFixedGeometries) {
    for (host::BlockShape shape : host::kBlockShapes) {
        for (const check::TraceGeometry &g : check::FixedTraceGeometries()) {
            const check::TraceCase c = check::FixedTraceCase(shape, g);
            EXPECT_EQ(check::CompareWithRules(c, "eight lanes", DrawEightLanes), "")
                << check::Describe(c);
        }
    }
}

#endif

}  // namespace
}  // namespace corvantile
