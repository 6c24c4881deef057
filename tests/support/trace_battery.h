// The exactness battery: seeded and fixed cases (a sample block, two ramps, a frame geometry),
// each drawn by the rule-by-rule reference (tests/kernel/lag_trace_rules.h) and on chosen paths
// of the drawing code, every word compared. Shared by the GoogleTest suite and by the Windows
// program that holds the DLL's copies to it under Wine (tests/win32/win32_copies_check.cpp).
#ifndef CORVANTILE_TESTS_SUPPORT_TRACE_BATTERY_H
#define CORVANTILE_TESTS_SUPPORT_TRACE_BATTERY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "color/color_model.h"
#include "corvantile/module_abi.h"
#include "draw/lag_trace.h"
#include "host/testkit/block_catalogue.h"

namespace corvantile::check {

struct TraceGeometry {
    int32_t width, height, pitch;  // a negative pitch puts the pointer on the last row of memory
};

struct TraceCase {
    SampleBlock block;
    ChannelRamp ramps[2];
    TraceGeometry geometry;
    host::BlockShape shape;  // channel 0's (channel 1's mostly the same)
    uint32_t seed;
};

// Case `seed` of the seeded battery: a random shape on a random geometry, tiny and odd frames,
// sizes that put points exactly on the margins, wide ones and medium ones, each pitch variant.
TraceCase SeededTraceCase(uint32_t seed);

// The fixed geometries: the smallest frames that can be drawn on, sizes around powers of two,
// mirrored and overlapping rows, and the largest frame each copy takes beside the smallest one
// it leaves to another.
const std::vector<TraceGeometry> &FixedTraceGeometries();
// Every shape on a fixed geometry, with ramps of random words.
TraceCase FixedTraceCase(host::BlockShape shape, const TraceGeometry &geometry);
// One shape on any geometry, seeded.
TraceCase ShapeCase(host::BlockShape shape, const TraceGeometry &geometry, uint32_t seed);

// Why a path does not run here: what this processor or system lacks, or that the build leaves
// the copy out. Empty when it runs.
std::string WhyPathCannotRun(TracePath path);

// "640x480 pitch 700, smooth block, seed 12".
std::string Describe(const TraceCase &c);

// Draws both channels with the reference and on each path, each into its own copy of the same
// non-blank frame with guard words on both sides. Empty when every path drew exactly the
// reference's words; otherwise the first difference, naming the path.
std::string CompareWithRules(const TraceCase &c, const std::vector<TracePath> &paths);

// One channel drawn as PlotLagTrace draws it, by whatever code is under test.
using ChannelDrawer =
    std::function<int32_t(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                          const int8_t *samples, const ChannelRamp *ramp)>;
// The same comparison for one drawer, named in the difference.
std::string CompareWithRules(const TraceCase &c, const std::string &name,
                             const ChannelDrawer &draw);

}  // namespace corvantile::check

#endif  // CORVANTILE_TESTS_SUPPORT_TRACE_BATTERY_H
