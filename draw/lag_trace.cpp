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

#include "draw/lag_trace_runs.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
// CORVANTILE_NO_WIDE_COPIES leaves the AVX2 and AVX-512 copies out of a build.
#if !defined(CORVANTILE_NO_WIDE_COPIES)
#define CORVANTILE_WIDE_COPIES 1
#endif
#endif

namespace corvantile {
namespace {

using namespace trace;

// ---- The plain copy: the same stages in plain loops, one after the other, for any frame. ----
//
// Offset is the pixel offset type: 32 bits whenever the frame allows it, as that halves stage
// 2's integer work. The vector extensions built for the baseline instructions measured slower
// than these loops (32-bit x86 has too few registers for them, and no 32-bit multiply).

constexpr int kLargeRun = 32;
// The step of an index that draws its first point only, as kParkedStep but for frames of any
// width: 1e9 sample units put its later points past the right edge of every frame (they are
// tested, not drawn), while the step itself stays exact and far from overflow in doubles.
constexpr double kParked = 1e9;
constexpr auto kMargin = static_cast<float>(kTraceMargin);

template <typename Offset>
__attribute__((always_inline)) inline void DrawLoops(const Trace &t) {
    constexpr Offset kOffNowhere = std::numeric_limits<Offset>::min();
    // Copies, so that the loops hold them in registers.
    uint32_t *const pixels = t.pixels;
    const RgbWord *const colours = t.colours;
    const Offset pitch = t.pitch;
    const double x_scale = t.x_scale, y_scale = t.y_scale, x_centre = t.x_centre,
                 y_centre = t.y_centre;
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
                const bool drawn = (px > kMargin) & (px < right) & (py > kMargin) & (py < bottom);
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
void DrawLargeFrame(const Trace &t) {
    DrawPlain(t);
}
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
    constexpr int kLag = static_cast<int>(static_cast<uint32_t>(Lag) & (kSamples - 1));
    Trace t;
    if (!MakeTrace(pixels, width, height, pitch, samples, ramp, kLag, &t)) return 1;

    // Every offset row * pitch + col of a drawn point fits in 32 bits unless the frame spans
    // 2^31 pixels or more.
    const int64_t rows =
        static_cast<int64_t>(height) * (pitch < 0 ? -static_cast<int64_t>(pitch) : pitch);
    if (path == TracePath::kLargeFrame || rows + width > std::numeric_limits<int32_t>::max()) {
        DrawLargeFrame(t);
        return 1;
    }
#if CORVANTILE_WIDE_COPIES
    const uint32_t paths = WideCopiesTake(width, height) ? WidePaths() : 0;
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
