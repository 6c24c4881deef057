// The drawing of one channel, stage by stage, as the copies in draw/lag_trace.cpp build it:
// the set-up every copy shares, and the run of indices in vectors that the AVX2 and AVX-512
// copies are built from. Internal to draw/ and its tests, which build the vector run at lane
// counts the module does not (tests/kernel/lag_trace_lanes_test.cpp).
#ifndef CORVANTILE_DRAW_LAG_TRACE_RUNS_H
#define CORVANTILE_DRAW_LAG_TRACE_RUNS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "color/color_model.h"
#include "draw/lag_trace.h"

namespace corvantile::trace {

constexpr int kSamples = kTraceSamples;
constexpr int kPoints = 5;  // points of an index whose move is short

// The frames the AVX2 and AVX-512 copies take (the plain copy takes the others). Up to 2^17
// columns every horizontal coordinate, from the sample to the frame position, is exact in double
// precision (below), and up to 2^24 rows every coordinate, drawn or not, converts to a 32-bit
// integer without overflow.
constexpr int32_t kCopyMaxWidth = 1 << 17;
constexpr int32_t kCopyMaxHeight = 1 << 24;

// The smallest single-precision value not below v, for v > 0: a float lies below it exactly
// when it lies below v. Equal to v for every width and height below 2^24.
inline float FloatNotBelow(double v) {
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
    float right, bottom;        // width and height less kTraceMargin, in single precision
};

// Whether the AVX2 and AVX-512 copies take a frame of this size.
inline bool WideCopiesTake(int32_t width, int32_t height) {
    return width <= kCopyMaxWidth && height <= kCopyMaxHeight;
}

// Sets up the drawing of one channel; false when there is nothing to draw (a null pointer, or a
// frame too small to hold a point).
inline bool MakeTrace(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                      const int8_t *samples, const ChannelRamp *ramp, int lag, Trace *t) {
    if (pixels == nullptr || samples == nullptr) return false;
    // No value lies strictly between the margin and the side less the margin when the side is
    // twice the margin or less: a frame this small gets nothing.
    if (width <= 2 * kTraceMargin || height <= 2 * kTraceMargin) return false;
    t->pixels = pixels;
    t->pitch = pitch;
    t->samples = samples;
    t->colours = ramp->entries;
    t->lag = lag;
    t->x_scale = static_cast<double>(width) * 0.0078125;
    t->y_scale = static_cast<double>(height) * 0.0078125;
    t->x_centre = width / 2;
    t->y_centre = height / 2;
    // Bounds as exact doubles first: width - margin in 32-bit integers could overflow.
    t->right = FloatNotBelow(static_cast<double>(width) - kTraceMargin);
    t->bottom = FloatNotBelow(static_cast<double>(height) - kTraceMargin);
    return true;
}

// ---- The wide copies: one run of indices at a time, in vectors of kLanes indices. ----
//
// Per run of kRun indices: (1) each index's steps, (2) its points, tested against the margins
// and turned into pixel offsets, (3) the ORs into the frame. Stage 3 of a run is interleaved,
// group by group, with stage 2 of the next one, so that the processor ORs one run's points while
// it computes the next run's: the arithmetic and the memory traffic overlap.
//
// Exactness. With mx = single(dx / 5) a multiple of 2^-26 below 8 in magnitude and width at
// most 2^17, (x0 + mx k) width / 128 + width / 2 is a multiple of 2^-33 below 2^19: it fits in
// 52 bits, so the rules' double arithmetic computes it exactly, and so does x0 width / 128 +
// width / 2, then adding mx width / 128 once per point, as the copies do. The vertical
// coordinate keeps the rules' own operations and their order. Rows up to 2^24 keep every
// vertical coordinate, drawn or not, below 2^26 in magnitude.
constexpr int kRun = 32;
// The horizontal step of an index that draws its first point only (its move is long, or zero,
// and its other points share the first one's pixel): 256 sample units put its later points at
// least 1.5 widths right, off every frame, and no further than 10 widths, so they still convert
// to 32-bit integers.
constexpr double kParkedStep = 256.0;
constexpr int32_t kNowhere = std::numeric_limits<int32_t>::min();

template <int kLanes>
struct Lanes {
    typedef double D __attribute__((vector_size(8 * kLanes)));
    typedef int64_t Q __attribute__((vector_size(8 * kLanes)));
    typedef uint64_t UQ __attribute__((vector_size(8 * kLanes)));
    typedef float F __attribute__((vector_size(4 * kLanes)));
    typedef int32_t I __attribute__((vector_size(4 * kLanes)));
    typedef uint32_t U __attribute__((vector_size(4 * kLanes)));
};

// A vector from kLanes consecutive values: unaligned, like the loads of sample n + 1.
template <typename V, typename T>
__attribute__((always_inline)) inline void Load(V *v, const T *from) {
    std::memcpy(v, from, sizeof *v);
}
template <typename V, typename T>
__attribute__((always_inline)) inline void Store(T *to, const V &v) {
    std::memcpy(to, &v, sizeof v);
}

// Whether any lane of a comparison's result is set: halves folded onto each other, then lane 0's
// low word read (every lane is all ones or all zeros).
template <typename Q>
__attribute__((always_inline)) inline bool AnyLane(const Q &lanes, std::integral_constant<int, 4>) {
    Q mask = lanes;
    mask |= __builtin_shufflevector(mask, mask, 2, 3, 0, 1);
    mask |= __builtin_shufflevector(mask, mask, 1, 0, 3, 2);
    return static_cast<int32_t>(mask[0]) != 0;
}
template <typename Q>
__attribute__((always_inline)) inline bool AnyLane(const Q &lanes, std::integral_constant<int, 8>) {
    Q mask = lanes;
    mask |= __builtin_shufflevector(mask, mask, 4, 5, 6, 7, 0, 1, 2, 3);
    mask |= __builtin_shufflevector(mask, mask, 2, 3, 0, 1, 6, 7, 4, 5);
    mask |= __builtin_shufflevector(mask, mask, 1, 0, 3, 2, 5, 4, 7, 6);
    return static_cast<int32_t>(mask[0]) != 0;
}

// An index's horizontal step: *mx stays where its move is little (0 < move < 40) and becomes
// kParkedStep where it is not; *little is all ones in the lanes where it is. Four lanes compare
// the doubles. Eight lanes work on their bits, which order as the values do (a move is never
// negative): GCC builds a comparison of doubles in this template, which is compiled for no
// vector extension, as a vector of booleans that AVX-512 cannot take, and falls back to one lane
// at a time there.
__attribute__((always_inline)) inline void StepOrParked(Lanes<4>::D *mx, const Lanes<4>::D &move,
                                                        Lanes<4>::Q *little) {
    *little = (move < 40.0) & (move != 0.0);
    *mx = *little ? *mx : kParkedStep - Lanes<4>::D{};
}
__attribute__((always_inline)) inline void StepOrParked(Lanes<8>::D *mx, const Lanes<8>::D &move,
                                                        Lanes<8>::Q *little) {
    using Q = Lanes<8>::Q;
    using UQ = Lanes<8>::UQ;
    int64_t forty, parked;
    const double forty_value = 40.0;
    std::memcpy(&forty, &forty_value, sizeof forty);
    std::memcpy(&parked, &kParkedStep, sizeof parked);
    const Q bits = (Q)move;
    // Sign bits: of bits - forty where move < 40, of bits - 1 where move is 0.
    *little = -(Q)(((UQ)(bits - forty) >> 63) & ~((UQ)(bits - 1) >> 63));
    *mx = (Lanes<8>::D)(((Q)*mx & *little) | (parked & ~*little));
}

template <int kLanes, int kLag>
__attribute__((always_inline)) inline void DrawRuns(const Trace &t) {
    using D = typename Lanes<kLanes>::D;
    using Q = typename Lanes<kLanes>::Q;
    using F = typename Lanes<kLanes>::F;
    using I = typename Lanes<kLanes>::I;
    using U = typename Lanes<kLanes>::U;
    constexpr int kGroups = kRun / kLanes;
    static_assert(kRun % kLanes == 0 && kSamples % kRun == 0, "whole groups, whole runs");

    uint32_t *const pixels = t.pixels;
    const RgbWord *const colours = t.colours;
    const U pitch = static_cast<uint32_t>(t.pitch) - U{};
    const D x_scale = t.x_scale - D{}, y_scale = t.y_scale - D{};
    const D x_centre = t.x_centre - D{}, y_centre = t.y_centre - D{};
    // margin < p < right, as integers: positive floats order as their bits, and every other value
    // (negative ones have the sign bit) falls outside once the range is moved to start at the
    // smallest signed integer.
    int32_t margin_bits, right_bits, bottom_bits;
    const auto margin = static_cast<float>(kTraceMargin);
    std::memcpy(&margin_bits, &margin, sizeof margin_bits);
    std::memcpy(&right_bits, &t.right, sizeof right_bits);
    std::memcpy(&bottom_bits, &t.bottom, sizeof bottom_bits);
    const uint32_t sign = 0x80000000u;
    const I shift = static_cast<int32_t>(sign - static_cast<uint32_t>(margin_bits) - 1u) - I{};
    const I right_end =
        static_cast<int32_t>((static_cast<uint32_t>(right_bits - margin_bits) - 1u) ^ sign) - I{};
    const I bottom_end =
        static_cast<int32_t>((static_cast<uint32_t>(bottom_bits - margin_bits) - 1u) ^ sign) - I{};
    const Q magnitude = std::numeric_limits<int64_t>::max() - Q{};

    // The channel and then its first kLag + 1 samples again, so that index n's four samples
    // are plain loads.
    double samples[kSamples + kLag + 1];
    for (int j = 0; j < kSamples; ++j) samples[j] = t.samples[j];
    for (int j = 0; j <= kLag; ++j) samples[kSamples + j] = t.samples[j];

    uint32_t scratch = 0;
    uint32_t *last = &scratch;  // the pixel whose colours are gathered in pending
    uint32_t pending = 0;
    // Two runs' offsets: the one being computed and the one being ORed in.
    int32_t offset[2][kPoints][kRun];
    int points[2][kGroups];  // per group of kLanes indices: kPoints, or 1 if none moves a little
    int ored_base = -1;      // the run stage 3 works on, -1 before the first

    for (int base = 0; base <= kSamples; base += kRun) {
        const int now = (base / kRun) & 1, then = now ^ 1;
        const bool computing = base < kSamples;

        // Stage 1: the steps. (dx * (1/5)) rounds to single precision, (1/5) * dy stays double:
        // a single-precision vertical step lands some points one row off.
        D x_start[kGroups], x_step[kGroups], y_start[kGroups], y_step[kGroups];
        if (computing) {
            for (int g = 0; g < kGroups; ++g) {
                const double *sx = samples + base + g * kLanes, *sy = sx + kLag;
                D x0, x1, y0, y1;
                Load(&x0, sx);
                Load(&x1, sx + 1);
                Load(&y0, sy);
                Load(&y1, sy + 1);
                const D dx = x1 - x0, dy = y1 - y0;
                const D move = (D)((Q)dx & magnitude) + (D)((Q)dy & magnitude);
                const F single = __builtin_convertvector(dx * (1.0 / 5), F);
                D mx;
#pragma GCC unroll 8
                for (int j = 0; j < kLanes; ++j) mx[j] = single[j];
                Q little;
                StepOrParked(&mx, move, &little);
                x_start[g] = x0 * x_scale + x_centre;
                x_step[g] = mx * x_scale;
                y_start[g] = y0;
                y_step[g] = (1.0 / 5) * dy;
                points[now][g] =
                    AnyLane(little, std::integral_constant<int, kLanes>()) ? kPoints : 1;
            }
        }

        for (int g = 0; g < kGroups; ++g) {
            // Stage 2: the points, rounded to single precision, tested and truncated.
            if (computing) {
                const auto point = [&](int k, const D &x) {
                    const double kk = k;
                    const D y = (y_start[g] + y_step[g] * kk) * y_scale + y_centre;
                    const F px = __builtin_convertvector(x, F);
                    const F py = __builtin_convertvector(y, F);
                    const I drawn = (((I)px + shift) < right_end) & (((I)py + shift) < bottom_end);
                    const U col = (U) __builtin_convertvector(px, I);
                    const U row = (U) __builtin_convertvector(py, I);
                    const I at = drawn ? (I)(row * pitch + col) : kNowhere;
                    Store(&offset[now][k][g * kLanes], at);
                };
                D x = x_start[g];
                point(0, x);
                if (points[now][g] == kPoints) {
#pragma GCC unroll 4
                    for (int k = 1; k < kPoints; ++k) {
                        x = x + x_step[g];
                        point(k, x);
                    }
                }
            }
            // Stage 3, for the same group of the run before. Where none of its indices moves a
            // little, one point per index is left, often on the previous one's pixel: their
            // colours are gathered and ORed once.
            if (ored_base < 0) continue;
            const RgbWord *colour = colours + ored_base + g * kLanes;
            const int32_t(*at)[kRun] = offset[then];
            if (points[then][g] == kPoints) {
#pragma GCC unroll 8
                for (int j = g * kLanes; j < g * kLanes + kLanes; ++j, ++colour)
#pragma GCC unroll 5
                    for (int k = 0; k < kPoints; ++k)
                        if (at[k][j] != kNowhere) pixels[at[k][j]] |= *colour;
            } else {
                for (int j = g * kLanes; j < g * kLanes + kLanes; ++j, ++colour) {
                    if (at[0][j] == kNowhere) continue;
                    uint32_t *p = pixels + at[0][j];
                    if (p != last) {
                        *last |= pending;
                        last = p;
                        pending = 0;
                    }
                    pending |= *colour;
                }
            }
        }
        ored_base = base;
    }
    *last |= pending;
}

}  // namespace corvantile::trace

#endif  // CORVANTILE_DRAW_LAG_TRACE_RUNS_H
