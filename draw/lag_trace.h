// The lag trace of one channel: sample n across, sample n + lag down, ORed into the frame.
#ifndef CORVANTILE_DRAW_LAG_TRACE_H
#define CORVANTILE_DRAW_LAG_TRACE_H

#include <cstdint>

#include "color/color_model.h"

namespace corvantile {

// Samples in a channel, and the lag the module draws with: sample n across, n + Lag down.
inline constexpr int kTraceSamples = 512;
inline constexpr int32_t kTraceLag = 64;

// samples: one channel's kTraceSamples signed samples. pixels points at column 0 of row 0; pitch
// is the signed distance in pixels between rows. Writes only columns 3..width-4 of rows
// 3..height-4, ORing ramp entry n into each point of sample n. A null pixel or sample pointer
// draws nothing. Returns 1. Lag is taken within the channel (its low 9 bits); built for kTraceLag.
template <int32_t Lag = kTraceLag>
int32_t PlotLagTrace(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                     const int8_t *samples, const ChannelRamp *ramp);

// The drawing code's paths, all giving the same pixels: kPlain uses the build's baseline
// instructions (SSE2 on x86), kWide needs AVX2, kLargeFrame takes frames spanning 2^31 pixels or
// more (pointer-sized offsets). kAuto, what PlotLagTrace uses, picks the fastest one the frame
// and the processor allow.
enum class TracePath { kAuto, kPlain, kWide, kLargeFrame };

// Whether a path can run here (kWide only on a processor and system with AVX2).
bool TracePathAvailable(TracePath path);

// PlotLagTrace on a chosen path, for tests that hold each path against the rules. A frame too
// large for 32-bit offsets takes kLargeFrame whatever is asked; kWide where it is not available
// takes kPlain.
template <int32_t Lag = kTraceLag>
int32_t PlotLagTraceOn(TracePath path, uint32_t *pixels, int32_t width, int32_t height,
                       int32_t pitch, const int8_t *samples, const ChannelRamp *ramp);

extern template int32_t PlotLagTrace<kTraceLag>(uint32_t *, int32_t, int32_t, int32_t,
                                                const int8_t *, const ChannelRamp *);
extern template int32_t PlotLagTraceOn<kTraceLag>(TracePath, uint32_t *, int32_t, int32_t, int32_t,
                                                  const int8_t *, const ChannelRamp *);

}  // namespace corvantile

#endif  // CORVANTILE_DRAW_LAG_TRACE_H
