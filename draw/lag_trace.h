// The lag trace of one channel: sample n across, sample n + lag down, ORed into the frame.
#ifndef CORVANTILE_DRAW_LAG_TRACE_H
#define CORVANTILE_DRAW_LAG_TRACE_H

#include <cstdint>

#include "color/color_model.h"

namespace corvantile {

// Samples in a channel, and the lag the module draws with: sample n across, n + Lag down.
inline constexpr int kTraceSamples = 512;
inline constexpr int32_t kTraceLag = 64;
// Pixels at each edge the trace never writes: a point is drawn only where both coordinates lie
// strictly between kTraceMargin and the side less kTraceMargin.
inline constexpr int32_t kTraceMargin = 3;

// samples: one channel's kTraceSamples signed samples. pixels points at column 0 of row 0; pitch
// is the signed distance in pixels between rows. Writes only columns 3..width-4 of rows
// 3..height-4 (kTraceMargin), ORing ramp entry n into each point of sample n. A null pixel or
// sample pointer draws nothing. Returns 1. Lag is taken within the channel (its low 9 bits); built
// for kTraceLag.
template <int32_t Lag = kTraceLag>
int32_t PlotLagTrace(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                     const int8_t *samples, const ChannelRamp *ramp);

// The drawing code's paths, all giving the same pixels. kPlain is the copy built for the
// baseline instructions (SSE2 on x86). kAvx2 and kAvx512 are one run of the drawing written in
// vectors and built for AVX2 and for AVX-512 (F, DQ, VL and BW, 512-bit vectors), neither with
// FMA; they take frames up to 2^17 columns wide and 2^24 rows high, and leave larger ones to
// kPlain. kLargeFrame takes frames spanning 2^31 pixels or more (pointer-sized offsets).
// kAuto, what PlotLagTrace uses, picks the fastest path the frame and the processor allow.
enum class TracePath { kAuto, kPlain, kAvx2, kAvx512, kLargeFrame };

// "auto", "plain", "avx2", "avx512", "large-frame".
const char *TracePathName(TracePath path);

// Whether this build carries a path and this processor and system can run it.
bool TracePathAvailable(TracePath path);

// The path kAuto takes here for a frame every path can draw.
TracePath DefaultTracePath();

// What cpuid and xgetbv report, as far as choosing a path goes.
struct ProcessorFeatures {
    uint32_t leaf1_ecx;  // cpuid leaf 1, ecx: OSXSAVE (bit 27), AVX (bit 28)
    uint32_t leaf7_ebx;  // cpuid leaf 7 subleaf 0, ebx: AVX2 (5), AVX-512 F (16), DQ (17),
                         // BW (30), VL (31); 0 where the processor has no leaf 7
    uint32_t xcr0;       // XCR0's low word, the register state the system saves: SSE (bit 1),
                         // AVX (2), opmask (5), upper halves of ZMM0-15 (6), ZMM16-31 (7);
                         // 0 where OSXSAVE is clear
};

// This processor's and system's features (all zero off x86).
ProcessorFeatures ReadProcessorFeatures();

// Whether a processor and system with these features can run a path's instructions: kAvx2
// needs AVX2 and the saving of the SSE and AVX state; kAvx512 needs all of that and AVX-512 F,
// DQ, VL and BW, with the opmask and the whole ZMM state saved. The other paths run anywhere.
bool PathRunsOn(TracePath path, const ProcessorFeatures &features);

// PlotLagTrace on a chosen path, for tests and benchmarks that hold each path against the rules
// or time it. A frame too large for 32-bit offsets takes kLargeFrame whatever is asked; a wide
// path not available here (see TracePathAvailable), or asked for a frame beyond its size, takes
// kPlain.
template <int32_t Lag = kTraceLag>
int32_t PlotLagTraceOn(TracePath path, uint32_t *pixels, int32_t width, int32_t height,
                       int32_t pitch, const int8_t *samples, const ChannelRamp *ramp);

extern template int32_t PlotLagTrace<kTraceLag>(uint32_t *, int32_t, int32_t, int32_t,
                                                const int8_t *, const ChannelRamp *);
extern template int32_t PlotLagTraceOn<kTraceLag>(TracePath, uint32_t *, int32_t, int32_t, int32_t,
                                                  const int8_t *, const ChannelRamp *);

}  // namespace corvantile

#endif  // CORVANTILE_DRAW_LAG_TRACE_H
