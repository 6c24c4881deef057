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

}  // namespace corvantile

#endif  // CORVANTILE_DRAW_LAG_TRACE_H
