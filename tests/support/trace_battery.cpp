#include "tests/support/trace_battery.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "tests/kernel/lag_trace_rules.h"

namespace corvantile::check {
namespace {

using host::BlockShape;

ChannelRamp RandomRamp(std::mt19937 &rng) {
    ChannelRamp ramp;
    for (RgbWord &entry : ramp.entries) entry = static_cast<RgbWord>(rng());
    return ramp;
}

// The pitch variants of one size: packed, padded, overlapping rows, and both mirrored.
std::vector<int32_t> Pitches(int32_t width, std::mt19937 &rng) {
    const int32_t pad = std::uniform_int_distribution<int32_t>(1, 40)(rng);
    return {width, width + pad, -width, -(width + pad), width / 2};
}

}  // namespace

TraceCase SeededTraceCase(uint32_t seed) {
    std::mt19937 rng(seed);
    auto uniform = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    TraceCase c;
    c.seed = seed;
    c.shape = host::kBlockShapes[uniform(0, 8)];
    c.block.header = static_cast<uint32_t>(rng());
    host::FillChannel(c.shape, rng, c.block.samples[0]);
    // The second channel mostly shares the first one's shape, sometimes not.
    host::FillChannel(uniform(0, 3) ? c.shape : host::kBlockShapes[uniform(0, 8)], rng,
                      c.block.samples[1]);
    c.ramps[0] = RandomRamp(rng);
    c.ramps[1] = RandomRamp(rng);

    TraceGeometry &g = c.geometry;
    switch (uniform(0, 9)) {
        case 0:
        case 1:
        case 2:  // tiny and odd, around the 3-pixel margins
            g.width = uniform(0, 17);
            g.height = uniform(0, 17);
            break;
        case 3:  // sizes whose scale puts points exactly on the margins
            g.width = 128 * uniform(1, 8) + uniform(-1, 1);
            g.height = 64 * uniform(1, 6) + uniform(-1, 1);
            break;
        case 4:
        case 5:  // wide, up to a few thousand columns
            g.width = uniform(1000, 4000);
            g.height = uniform(7, 200);
            break;
        default:
            g.width = uniform(7, 700);
            g.height = uniform(7, 500);
            break;
    }
    const std::vector<int32_t> pitches = Pitches(g.width, rng);
    g.pitch = pitches[static_cast<size_t>(uniform(0, static_cast<int>(pitches.size()) - 1))];
    return c;
}

const std::vector<TraceGeometry> &FixedTraceGeometries() {
    static const std::vector<TraceGeometry> geometries = {
        {7, 7, 7},
        {8, 8, 8},
        {9, 13, 9},
        {100, 80, 100},
        {127, 129, 127},
        {128, 128, 128},
        {129, 127, 129},
        {640, 480, 640},
        {641, 479, 700},
        {1024, 64, -1024},
        {1920, 9, 1920},
        {2047, 31, -2050},
        {3840, 16, 3840},
        {3001, 7, 3001},
        {7, 3001, 7},
        {300, 200, 0},
        // The widest and highest frames the AVX2 and AVX-512 copies take, and one column or row
        // more, which they leave to the plain copy (a pitch of 0 keeps the tall ones small).
        {1 << 17, 7, 1 << 17},
        {(1 << 17) + 1, 7, (1 << 17) + 1},
        {9, 1 << 24, 0},
        {9, (1 << 24) + 1, 0},
    };
    return geometries;
}

TraceCase ShapeCase(BlockShape shape, const TraceGeometry &geometry, uint32_t seed) {
    std::mt19937 rng(seed);
    TraceCase c;
    std::memset(&c.block, 0, sizeof c.block);
    c.seed = seed;
    c.shape = shape;
    host::FillChannel(shape, rng, c.block.samples[0]);
    host::FillChannel(shape, rng, c.block.samples[1]);
    c.ramps[0] = RandomRamp(rng);
    c.ramps[1] = RandomRamp(rng);
    c.geometry = geometry;
    return c;
}

TraceCase FixedTraceCase(BlockShape shape, const TraceGeometry &g) {
    const uint32_t seed =
        static_cast<uint32_t>(7919 * static_cast<int>(shape) + 31 * g.width + g.height);
    return ShapeCase(shape, g, seed);
}

std::string WhyPathCannotRun(TracePath path) {
    if (TracePathAvailable(path)) return std::string();
    if (PathRunsOn(path, ReadProcessorFeatures())) return "this build leaves the copy out";
    if (path == TracePath::kAvx512)
        return "this processor or system lacks AVX-512 F, DQ, VL or BW, or does not save the "
               "opmask and "
               "ZMM registers";
    return "this processor or system lacks AVX2, or does not save the AVX registers";
}

std::string Describe(const TraceCase &c) {
    const TraceGeometry &g = c.geometry;
    return std::to_string(g.width) + "x" + std::to_string(g.height) + " pitch " +
           std::to_string(g.pitch) + ", " + host::BlockShapeName(c.shape) + " block, seed " +
           std::to_string(c.seed);
}

namespace {

// The frame before drawing, and as the reference draws it; kept between calls, as allocating and
// faulting in fresh frames would cost more than drawing.
struct Frames {
    std::vector<uint32_t> before, reference, drawn;
    size_t origin = 0;
};

Frames &Shared() {
    static Frames frames;
    return frames;
}

// Fills the frame with sparse bits (so ORed colours still change most words), guard words on
// both sides, and draws both channels with the reference.
std::string DrawReference(const TraceCase &c) {
    const TraceGeometry &g = c.geometry;
    Frames &f = Shared();
    const size_t guard = 64;
    const size_t span =
        g.height > 0 ? static_cast<size_t>(g.height - 1) * static_cast<size_t>(std::abs(g.pitch)) +
                           static_cast<size_t>(g.width)
                     : 0;
    f.before.resize(span + 2 * guard);
    uint32_t x = c.seed | 1u;
    for (uint32_t &word : f.before) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        word = x & 0x01010101u;
    }
    f.origin = guard + (g.pitch < 0 ? span - static_cast<size_t>(g.width) : 0);
    f.reference = f.before;
    for (int channel = 0; channel < 2; ++channel) {
        const int32_t b = rules::PlotLagTrace(f.reference.data() + f.origin, g.width, g.height,
                                              g.pitch, &c.block, channel, &c.ramps[channel]);
        if (b != 1) return "the reference returned " + std::to_string(b);
    }
    return std::string();
}

// Draws both channels into a copy of the frame before and compares every word with the
// reference's.
std::string CompareDrawn(const TraceCase &c, const std::string &name, const ChannelDrawer &draw) {
    const TraceGeometry &g = c.geometry;
    Frames &f = Shared();
    f.drawn = f.before;
    for (int channel = 0; channel < 2; ++channel) {
        const int32_t a = draw(f.drawn.data() + f.origin, g.width, g.height, g.pitch,
                               c.block.samples[channel], &c.ramps[channel]);
        if (a != 1) return name + " returned " + std::to_string(a);
    }
    if (std::memcmp(f.drawn.data(), f.reference.data(), f.drawn.size() * sizeof f.drawn[0]) == 0)
        return std::string();
    for (size_t i = 0; i < f.drawn.size(); ++i) {
        if (f.drawn[i] != f.reference[i]) {
            std::ostringstream out;
            out << name << ", word " << static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(f.origin)
                << " from the pointer: drawn 0x" << std::hex << f.drawn[i] << ", reference 0x"
                << f.reference[i];
            return out.str();
        }
    }
    return std::string();
}

}  // namespace

std::string CompareWithRules(const TraceCase &c, const std::vector<TracePath> &paths) {
    const std::string failed = DrawReference(c);
    if (!failed.empty()) return failed;
    for (TracePath path : paths) {
        const std::string difference = CompareDrawn(
            c, std::string(TracePathName(path)) + " path",
            [path](uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                   const int8_t *samples, const ChannelRamp *ramp) {
                return PlotLagTraceOn(path, pixels, width, height, pitch, samples, ramp);
            });
        if (!difference.empty()) return difference;
    }
    return std::string();
}

std::string CompareWithRules(const TraceCase &c, const std::string &name,
                             const ChannelDrawer &draw) {
    const std::string failed = DrawReference(c);
    return failed.empty() ? CompareDrawn(c, name, draw) : failed;
}

}  // namespace corvantile::check
