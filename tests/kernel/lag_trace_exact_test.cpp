// The drawing code against the plain reference written point by point from the drawing rules:
// identical frames, bit for bit, on thousands of seeded blocks and frame geometries, on every
// path this machine can run. A copy this processor cannot run is reported as skipped, by name.
#include "draw/lag_trace.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/trace_battery.h"

namespace corvantile {

// Names the path in test listings.
void PrintTo(TracePath path, std::ostream *out) {
    *out << TracePathName(path);
}

namespace {

using check::CompareWithRules;
using check::Describe;
using check::TraceCase;
using check::TraceGeometry;
using host::BlockShape;

const TracePath kPaths[] = {TracePath::kAuto, TracePath::kPlain, TracePath::kAvx2,
                            TracePath::kAvx512, TracePath::kLargeFrame};

std::vector<TracePath> AvailablePaths() {
    std::vector<TracePath> paths;
    for (TracePath path : kPaths)
        if (TracePathAvailable(path)) paths.push_back(path);
    return paths;
}

TEST(LagTraceExact, SeededBlocksAndGeometries) {
    const std::vector<TracePath> paths = AvailablePaths();
    int failures = 0;
    for (uint32_t seed = 1; seed <= 3000 && failures < 5; ++seed) {
        const TraceCase c = check::SeededTraceCase(seed);
        const std::string difference = CompareWithRules(c, paths);
        if (!difference.empty()) {
            ++failures;
            ADD_FAILURE() << Describe(c) << ": " << difference;
        }
    }
}

// Columns past 2^24 are not all single-precision values, so the right margin is no longer one.
TEST(LagTraceExact, FrameWiderThanSinglePrecisionIntegers) {
    const TraceGeometry g = {(1 << 24) + 13, 8, 1};
    const std::vector<TracePath> paths = AvailablePaths();
    for (BlockShape shape : {BlockShape::kSmooth, BlockShape::kExtreme, BlockShape::kNoise}) {
        const TraceCase c = check::ShapeCase(shape, g, 24);
        EXPECT_EQ(CompareWithRules(c, paths), "") << Describe(c);
    }
}

// Every shape on the fixed geometries, one path at a time, so that each copy shows in the
// results by name: run where this machine can, skipped and named where it cannot.
class LagTracePath : public ::testing::TestWithParam<TracePath> {};

TEST_P(LagTracePath, EveryShapeOnFixedGeometries) {
    const TracePath path = GetParam();
    if (!TracePathAvailable(path))
        GTEST_SKIP() << "the " << TracePathName(path)
                     << " copy cannot run here: " << check::WhyPathCannotRun(path)
                     << "; its frames are not compared on this machine";
    for (BlockShape shape : host::kBlockShapes) {
        for (const TraceGeometry &g : check::FixedTraceGeometries()) {
            const TraceCase c = check::FixedTraceCase(shape, g);
            EXPECT_EQ(CompareWithRules(c, {path}), "") << Describe(c);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, LagTracePath, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<TracePath> &info) {
                             std::string name = TracePathName(info.param);
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace corvantile
