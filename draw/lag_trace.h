// The lag trace of one channel: sample n across, sample n + LagOffset down, ORed into the frame.
#ifndef CORVANTILE_DRAW_LAG_TRACE_H
#define CORVANTILE_DRAW_LAG_TRACE_H

#include <cstdint>

#include "color/color_model.h"
#include "plugin/module_record.h"

namespace corvantile {

// pixels points at column 0 of row 0; pitch is the signed distance in pixels between rows.
// Writes only columns 3..width-4 of rows 3..height-4, ORing ramp entry n into each point of
// sample n. A null pixel or block pointer draws nothing. Returns 1.
int32_t PlotLagTrace(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                     const SampleBlock *block, int channel, const ChannelRamp *ramp);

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
int32_t PlotLagTraceOn(TracePath path, uint32_t *pixels, int32_t width, int32_t height,
                       int32_t pitch, const SampleBlock *block, int channel,
                       const ChannelRamp *ramp);

}  // namespace corvantile

#endif  // CORVANTILE_DRAW_LAG_TRACE_H
