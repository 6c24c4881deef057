// The lag trace, computed a run of indices at a time and drawn bit for bit as the one-point-at-a-
// time rules draw it (tests/kernel/lag_trace_exact_test.cpp holds every path against them). The
// baseline copy is plain loops the compiler vectorises; on x86 the same run, written once in the
// compiler's vector extensions, is also built for AVX2 and for AVX-512, and the processor is
// asked once which it can run.
#include "draw/lag_trace.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
// CORVANTILE_NO_WIDE_COPIES leaves the AVX2 and AVX-512 copies out of a build.
#if !defined(CORVANTILE_NO_WIDE_COPIES)
#define CORVANTILE_WIDE_COPIES 1
#endif
#endif

namespace corvantile {
namespace {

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

// ---- The wide copies: one run of indices at a time, in vectors of kLanes indices. ----
//
// Per run of kRun indices: (1) each index's steps, (2) its points, tested against the margins
// and turned into pixel offsets, (3) the ORs into the frame. Stage 3 of a run is interleaved,
// group by group, with stage 2 of the next one, so that the processor ORs one run's points while
// it computes the next run's: the arithmetic and the memory traffic overlap.
//
// Exactness. With mx = single(dx / 5) a multiple of 2^-26 below 8 in magnitude and width at
// most 2^17, (x0 + mx k) width / 128 + width / 2 is a multiple of 2^-33 below 2^17: it fits in
// 50 bits, so the rules' double arithmetic computes it exactly, and so does x0 width / 128 +
// width / 2, then adding mx width / 128 once per point, as the copies do. The vertical
// coordinate keeps the rules' own operations and their order.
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
    // 3 < p < right, as integers: positive floats order as their bits, and every other value
    // (negative ones have the sign bit) falls outside once the range is moved to start at the
    // smallest signed integer.
    int32_t three_bits, right_bits, bottom_bits;
    const float three = 3.0f;
    std::memcpy(&three_bits, &three, sizeof three_bits);
    std::memcpy(&right_bits, &t.right, sizeof right_bits);
    std::memcpy(&bottom_bits, &t.bottom, sizeof bottom_bits);
    const uint32_t sign = 0x80000000u;
    const I shift = static_cast<int32_t>(sign - static_cast<uint32_t>(three_bits) - 1u) - I{};
    const I right_end =
        static_cast<int32_t>((static_cast<uint32_t>(right_bits - three_bits) - 1u) ^ sign) - I{};
    const I bottom_end =
        static_cast<int32_t>((static_cast<uint32_t>(bottom_bits - three_bits) - 1u) ^ sign) - I{};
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
                const Q little = (move < 40.0) & (move != 0.0);
                const F single = __builtin_convertvector(dx * (1.0 / 5), F);
                D mx;
#pragma GCC unroll 8
                for (int j = 0; j < kLanes; ++j) mx[j] = single[j];
                mx = little ? mx : kParkedStep - D{};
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

// ---- The plain copy: the same stages in plain loops, one after the other, for any frame. ----
//
// Offset is the pixel offset type: 32 bits whenever the frame allows it, as that halves stage
// 2's integer work. The vector extensions built for the baseline instructions measured slower
// than these loops (32-bit x86 has too few registers for them, and no 32-bit multiply).

constexpr int kLargeRun = 32;
constexpr double kParked = 1e9;  // as kParkedStep, for frames of any width

template <typename Offset>
__attribute__((always_inline)) inline void DrawLoops(const Trace &t) {
    constexpr Offset kOffNowhere = std::numeric_limits<Offset>::min();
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

    for (int base = 0; base < kSamples; base += kLargeRun) {
        const double *sx = samples + base;          // sample n
        const double *sy = samples + base + t.lag;  // sample n + lag

        double mx[kLargeRun], my[kLargeRun], move[kLargeRun];
        for (int i = 0; i < kLargeRun; ++i) {
            const double dx = sx[i + 1] - sx[i];
            const double dy = sy[i + 1] - sy[i];
            move[i] = __builtin_fabs(dx) + __builtin_fabs(dy);
            mx[i] = static_cast<float>(dx * (1.0 / 5));
            my[i] = (1.0 / 5) * dy;
        }
        // Kept apart from the loop above, which the compiler would otherwise turn into branches.
        for (int i = 0; i < kLargeRun; ++i)
            mx[i] = ((move[i] < 40.0) & (move[i] != 0.0)) ? mx[i] : kParked;
        int32_t short_moves = 0;
        for (int i = 0; i < kLargeRun; ++i) short_moves |= mx[i] != kParked;
        const int points = short_moves ? kPoints : 1;

        // x0 + mx * k is exact, and scaling by width / 128 rounds as scaling by width and then
        // by 1/128.
        Offset offset[kPoints][kLargeRun];
        for (int k = 0; k < points; ++k) {
            const double kk = k;
            for (int i = 0; i < kLargeRun; ++i) {
                const float px = static_cast<float>((sx[i] + mx[i] * kk) * x_scale + x_centre);
                const float py = static_cast<float>((sy[i] + my[i] * kk) * y_scale + y_centre);
                const bool drawn = (px > 3.0f) & (px < right) & (py > 3.0f) & (py < bottom);
                const Offset col = static_cast<int32_t>(drawn ? px : 0.0f);
                const Offset row = static_cast<int32_t>(drawn ? py : 0.0f);
                offset[k][i] = drawn ? row * pitch + col : kOffNowhere;
            }
        }

        if (points == kPoints) {
            for (int i = 0; i < kLargeRun; ++i) {
                const RgbWord colour = colours[base + i];
                for (int k = 0; k < kPoints; ++k)
                    if (offset[k][i] != kOffNowhere) pixels[offset[k][i]] |= colour;
            }
        } else {
            for (int i = 0; i < kLargeRun; ++i) {
                if (offset[0][i] == kOffNowhere) continue;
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

// ---- The builds of the loops. ----

void DrawPlain(const Trace &t) {
    DrawLoops<int32_t>(t);
}
#if PTRDIFF_MAX > INT32_MAX
void DrawLargeFrame(const Trace &t) {
    DrawLoops<ptrdiff_t>(t);
}
#else
// Pointer-sized offsets are 32-bit ones here.
void DrawLargeFrame(const Trace &t) { DrawPlain(t); }
#endif

#if CORVANTILE_WIDE_COPIES
// The same loops with 256-bit and with 512-bit vectors. FMA is not enabled in either, and
// nothing is contracted (-ffp-contract=off).
template <int kLag>
__attribute__((target("avx2"))) void DrawAvx2(const Trace &t) {
    DrawRuns<4, kLag>(t);
}

#if defined(__clang__)
#define CORVANTILE_AVX512_TARGET "avx512f,avx512dq,avx512vl,avx512bw"
#else
#define CORVANTILE_AVX512_TARGET "avx512f,avx512dq,avx512vl,avx512bw,prefer-vector-width=512"
#endif
template <int kLag>
__attribute__((target(CORVANTILE_AVX512_TARGET))) void DrawAvx512(const Trace &t) {
    DrawRuns<8, kLag>(t);
}

// Bit 0 once checked; then bit 1 for AVX2, bit 2 for AVX-512. Zero until the first frame, as
// all the module's state: checking costs a trap into the hypervisor on virtual machines, so it
// is done once.
std::atomic<uint32_t> g_paths{0};
constexpr uint32_t kChecked = 1, kHasAvx2 = 2, kHasAvx512 = 4;

uint32_t WidePaths() {
    uint32_t paths = g_paths.load(std::memory_order_relaxed);
    if (paths == 0) {
        const ProcessorFeatures features = ReadProcessorFeatures();
        paths = kChecked | (PathRunsOn(TracePath::kAvx2, features) ? kHasAvx2 : 0) |
                (PathRunsOn(TracePath::kAvx512, features) ? kHasAvx512 : 0);
        g_paths.store(paths, std::memory_order_relaxed);
    }
    return paths;
}
#endif

}  // namespace

const char *TracePathName(TracePath path) {
    switch (path) {
        case TracePath::kAuto: return "auto";
        case TracePath::kPlain: return "plain";
        case TracePath::kAvx2: return "avx2";
        case TracePath::kAvx512: return "avx512";
        case TracePath::kLargeFrame: return "large-frame";
    }
    return "?";
}

ProcessorFeatures ReadProcessorFeatures() {
    ProcessorFeatures features = {0, 0, 0};
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) features.leaf1_ecx = c;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) features.leaf7_ebx = b;
    if (features.leaf1_ecx & bit_OSXSAVE) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        features.xcr0 = lo;
    }
#endif
    return features;
}

bool PathRunsOn(TracePath path, const ProcessorFeatures &features) {
    constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
    constexpr uint32_t kAvx2 = 1u << 5;
    // AVX-512 F, DQ, BW and VL; the SSE and AVX state; that, the opmask and the ZMM state.
    constexpr uint32_t kAvx512 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
    constexpr uint32_t kAvxState = (1u << 1) | (1u << 2);
    constexpr uint32_t kAvx512State = kAvxState | (1u << 5) | (1u << 6) | (1u << 7);
    const bool avx2 = (features.leaf1_ecx & (kOsxsave | kAvx)) == (kOsxsave | kAvx) &&
                      (features.xcr0 & kAvxState) == kAvxState && (features.leaf7_ebx & kAvx2) != 0;
    switch (path) {
        case TracePath::kAvx2: return avx2;
        case TracePath::kAvx512:
            return avx2 && (features.leaf7_ebx & kAvx512) == kAvx512 &&
                   (features.xcr0 & kAvx512State) == kAvx512State;
        default: return true;
    }
}

bool TracePathAvailable(TracePath path) {
#if CORVANTILE_WIDE_COPIES
    if (path == TracePath::kAvx2) return (WidePaths() & kHasAvx2) != 0;
    if (path == TracePath::kAvx512) return (WidePaths() & kHasAvx512) != 0;
#else
    if (path == TracePath::kAvx2 || path == TracePath::kAvx512) return false;
#endif
    return true;
}

TracePath DefaultTracePath() {
#if CORVANTILE_WIDE_COPIES
    const uint32_t paths = WidePaths();
    if (paths & kHasAvx512) return TracePath::kAvx512;
    if (paths & kHasAvx2) return TracePath::kAvx2;
#endif
    return TracePath::kPlain;
}

template <int32_t Lag>
int32_t PlotLagTraceOn(TracePath path, uint32_t *pixels, int32_t width, int32_t height,
                       int32_t pitch, const int8_t *samples, const ChannelRamp *ramp) {
    if (pixels == nullptr || samples == nullptr) return 1;
    // No value lies strictly between 3 and 3 or less: a frame this small gets nothing.
    if (width < 7 || height < 7) return 1;
    constexpr int kLag = static_cast<int>(static_cast<uint32_t>(Lag) & (kSamples - 1));

    Trace t;
    t.pixels = pixels;
    t.pitch = pitch;
    t.samples = samples;
    t.colours = ramp->entries;
    t.lag = kLag;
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
#if CORVANTILE_WIDE_COPIES
    const uint32_t paths = width <= kCopyMaxWidth && height <= kCopyMaxHeight ? WidePaths() : 0;
    if ((path == TracePath::kAvx512 || path == TracePath::kAuto) && (paths & kHasAvx512)) {
        DrawAvx512<kLag>(t);
        return 1;
    }
    if ((path == TracePath::kAvx2 || path == TracePath::kAuto) && (paths & kHasAvx2)) {
        DrawAvx2<kLag>(t);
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
