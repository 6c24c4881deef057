// The lag trace, computed a run of indices at a time in plain loops the compiler vectorises, and
// drawn bit for bit as the one-point-at-a-time rules draw it (tests/lag_trace_exact_test.cpp
// holds every path against them). On x86 the same loops are also built for AVX2 and chosen at
// run time, which halves the arithmetic's cost on processors that have it.
#include "draw/lag_trace.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// CORVANTILE_PLAIN_DRAWING_ONLY leaves the AVX2 copy out, where size counts more (the DLL).
#if (defined(__i386__) || defined(__x86_64__)) && !defined(CORVANTILE_PLAIN_DRAWING_ONLY)
#include <cpuid.h>
#define CORVANTILE_WIDE_DRAWING 1
#endif

namespace corvantile {
namespace {

constexpr int kSamples = kTraceSamples;
constexpr int kRun = 32;     // indices whose points are computed side by side; all stays in L1
constexpr int kPoints = 5;   // points of an index whose move is short
// The horizontal step given to an index that draws its first point only: its later points land
// far right of any frame (and stay finite in single precision), so no test has to know them.
constexpr double kParked = 1e9;

// The smallest single-precision value not below v, for v > 0: a float lies below it exactly
// when it lies below v. Equal to v for every width and height below 2^24.
float FloatNotBelow(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        ++bits;
        std::memcpy(&f, &bits, sizeof f);
    }
    return f;
}

struct Trace {
    uint32_t *pixels;
    int32_t pitch;
    const int8_t *samples;
    const RgbWord *colours;
    int lag;                    // the lag within the channel
    double x_scale, y_scale;    // width / 128 and height / 128
    double x_centre, y_centre;  // width / 2 and height / 2, integer divisions
    float right, bottom;        // width - 3 and height - 3 as single-precision bounds
};

// The drawing of one channel in three stages per run of indices: (1) the steps of each index,
// (2) its points, tested against the margins and turned into pixel offsets, (3) the ORs into the
// frame. Plain loops, written once and compiled for each instruction set below. Offset is the
// pixel offset type: 32 bits whenever the frame allows it, as that halves stage 2's integer work.
template <typename Offset>
__attribute__((always_inline)) inline void Draw(const Trace &t) {
    constexpr Offset kNowhere = std::numeric_limits<Offset>::min();
    // Copies, so that the loops hold them in registers.
    uint32_t *const pixels = t.pixels;
    const RgbWord *const colours = t.colours;
    const Offset pitch = t.pitch;
    const double x_scale = t.x_scale, y_scale = t.y_scale, x_centre = t.x_centre, y_centre = t.y_centre;
    const float right = t.right, bottom = t.bottom;
    // The channel twice over, so that index n's four samples are plain loads.
    double samples[2 * kSamples];
    for (int j = 0; j < kSamples; ++j) samples[j] = t.samples[j];
    for (int j = 0; j <= t.lag; ++j) samples[kSamples + j] = t.samples[j];
    uint32_t scratch = 0;
    uint32_t *last = &scratch;  // the pixel whose colours are gathered in pending
    uint32_t pending = 0;

    for (int base = 0; base < kSamples; base += kRun) {
        const double *sx = samples + base;          // sample n
        const double *sy = samples + base + t.lag;  // sample n + lag

        // Stage 1: the steps. (dx * (1/5)) rounds to single precision, (1/5) * dy stays double:
        // a single-precision vertical step lands some points one row off. An index with a long
        // move, or none, draws its first point only (the others would share its pixel).
        double mx[kRun], my[kRun], move[kRun];
        for (int i = 0; i < kRun; ++i) {
            const double dx = sx[i + 1] - sx[i];
            const double dy = sy[i + 1] - sy[i];
            move[i] = __builtin_fabs(dx) + __builtin_fabs(dy);
            mx[i] = static_cast<float>(dx * (1.0 / 5));
            my[i] = (1.0 / 5) * dy;
        }
        // Kept apart from the loop above, which the compiler would otherwise turn into branches.
        for (int i = 0; i < kRun; ++i) mx[i] = ((move[i] < 40.0) & (move[i] != 0.0)) ? mx[i] : kParked;
        int32_t short_moves = 0;
        for (int i = 0; i < kRun; ++i) short_moves |= mx[i] != kParked;
        const int points = short_moves ? kPoints : 1;

        // Stage 2: the points, rounded to single precision, tested and truncated. x0 + mx * k
        // is exact, and scaling by width / 128 rounds as scaling by width and then by 1/128.
        Offset offset[kPoints][kRun];
        for (int k = 0; k < points; ++k) {
            const double kk = k;
            for (int i = 0; i < kRun; ++i) {
                const float px = static_cast<float>((sx[i] + mx[i] * kk) * x_scale + x_centre);
                const float py = static_cast<float>((sy[i] + my[i] * kk) * y_scale + y_centre);
                const bool drawn = (px > 3.0f) & (px < right) & (py > 3.0f) & (py < bottom);
                const Offset col = static_cast<int32_t>(drawn ? px : 0.0f);
                const Offset row = static_cast<int32_t>(drawn ? py : 0.0f);
                offset[k][i] = drawn ? row * pitch + col : kNowhere;
            }
        }

        // Stage 3: OR into the frame. Where no index of the run moves, one point per index is
        // left, often on the previous one's pixel: their colours are gathered and ORed once.
        if (points == kPoints) {
            for (int i = 0; i < kRun; ++i) {
                const RgbWord colour = colours[base + i];
                for (int k = 0; k < kPoints; ++k)
                    if (offset[k][i] != kNowhere) pixels[offset[k][i]] |= colour;
            }
        } else {
            for (int i = 0; i < kRun; ++i) {
                if (offset[0][i] == kNowhere) continue;
                uint32_t *p = pixels + offset[0][i];
                if (p != last) {
                    *last |= pending;
                    last = p;
                    pending = 0;
                }
                pending |= colours[base + i];
            }
        }
    }
    *last |= pending;
}

void DrawPlain(const Trace &t) { Draw<int32_t>(t); }
#if PTRDIFF_MAX > INT32_MAX
void DrawLargeFrame(const Trace &t) { Draw<ptrdiff_t>(t); }
#else
// Pointer-sized offsets are 32-bit ones here.
void DrawLargeFrame(const Trace &t) { DrawPlain(t); }
#endif

#if CORVANTILE_WIDE_DRAWING
// The same loops with 256-bit vectors. AVX2 only: FMA is not enabled, and nothing is contracted.
__attribute__((target("avx2"))) void DrawWide(const Trace &t) { Draw<int32_t>(t); }

// 0 until checked, then 1 (no AVX2) or 2. Checking costs a trap into the hypervisor on virtual
// machines, so it is done once.
std::atomic<int> g_wide_state{0};

bool HasAvx2() {
    int state = g_wide_state.load(std::memory_order_relaxed);
    if (state == 0) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        bool wide = false;
        // AVX2 needs the processor's flag and the system's saving of the 256-bit registers.
        if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX)) {
            unsigned lo = 0, hi = 0;
            __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            wide = (lo & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
        }
        state = wide ? 2 : 1;
        g_wide_state.store(state, std::memory_order_relaxed);
    }
    return state == 2;
}
#endif

}  // namespace

bool TracePathAvailable(TracePath path) {
#if CORVANTILE_WIDE_DRAWING
    if (path == TracePath::kWide) return HasAvx2();
#else
    if (path == TracePath::kWide) return false;
#endif
    return true;
}

template <int32_t Lag>
int32_t PlotLagTraceOn(TracePath path, uint32_t *pixels, int32_t width, int32_t height,
                       int32_t pitch, const int8_t *samples, const ChannelRamp *ramp) {
    if (pixels == nullptr || samples == nullptr) return 1;
    // No value lies strictly between 3 and 3 or less: a frame this small gets nothing.
    if (width < 7 || height < 7) return 1;

    Trace t;
    t.pixels = pixels;
    t.pitch = pitch;
    t.samples = samples;
    t.colours = ramp->entries;
    t.lag = static_cast<int>(static_cast<uint32_t>(Lag) & (kSamples - 1));
    t.x_scale = static_cast<double>(width) * 0.0078125;
    t.y_scale = static_cast<double>(height) * 0.0078125;
    t.x_centre = width / 2;
    t.y_centre = height / 2;
    // Bounds as exact doubles first: width - 3 in 32-bit integers could overflow.
    t.right = FloatNotBelow(static_cast<double>(width) - 3.0);
    t.bottom = FloatNotBelow(static_cast<double>(height) - 3.0);

    // Every offset row * pitch + col of a drawn point fits in 32 bits unless the frame spans
    // 2^31 pixels or more.
    const int64_t rows = static_cast<int64_t>(height) * (pitch < 0 ? -static_cast<int64_t>(pitch) : pitch);
    if (path == TracePath::kLargeFrame || rows + width > std::numeric_limits<int32_t>::max()) {
        DrawLargeFrame(t);
        return 1;
    }
#if CORVANTILE_WIDE_DRAWING
    if ((path == TracePath::kWide || path == TracePath::kAuto) && HasAvx2()) {
        DrawWide(t);
        return 1;
    }
#endif
    DrawPlain(t);
    return 1;
}

template <int32_t Lag>
int32_t PlotLagTrace(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                     const int8_t *samples, const ChannelRamp *ramp) {
    return PlotLagTraceOn<Lag>(TracePath::kAuto, pixels, width, height, pitch, samples, ramp);
}

template int32_t PlotLagTrace<kTraceLag>(uint32_t *, int32_t, int32_t, int32_t, const int8_t *,
                                         const ChannelRamp *);
template int32_t PlotLagTraceOn<kTraceLag>(TracePath, uint32_t *, int32_t, int32_t, int32_t,
                                           const int8_t *, const ChannelRamp *);

}  // namespace corvantile
