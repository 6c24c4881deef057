/*
 * Gives a host one static record through which it prepares the colour ramps and has a block's two
 * channels drawn as lag traces. PrepareModule must run before RenderFrame, which reads the ramps
 * it fills; nothing here locks them.
 */
#include "plugin/module_record.h"

#include "color/color_model.h"
#include "draw/lag_trace.h"

using corvantile::ChannelRamp;

extern "C" {
// The header's extern declaration gives this const external linkage; without it, C++ would keep it
// private to this file.
const int32_t LagOffset = CORVANTILE_LAG_OFFSET;
}

namespace {

// Zero until PrepareModule: a frame drawn before it ORs in nothing.
ChannelRamp g_ramp0;
ChannelRamp g_ramp1;
ModuleRecord g_record;
const char kDisplayName[] = CORVANTILE_DISPLAY_NAME;

// The drawing code is built for the interface's block and lag.
static_assert(corvantile::kTraceSamples == CORVANTILE_BLOCK_SAMPLES, "one channel of a block");
static_assert(corvantile::kTraceLag == CORVANTILE_LAG_OFFSET, "the interface's lag");

}  // namespace

extern "C" {

ModuleRecord *CORVANTILE_ABI QueryModule(void) {
    // Every call refills and returns the same static record, so the caller must not free it.
    g_record.version = CORVANTILE_RECORD_VERSION;
    g_record.name = kDisplayName;
    g_record.request_mask = CORVANTILE_REQUEST_MASK;
    g_record.prepare = PrepareModule;
    g_record.render = RenderFrame;
    g_record.aux_entry_1 = AcknowledgeCall;
    g_record.aux_entry_2 = AcknowledgeCall;
    g_record.aux_entry_3 = AcknowledgeCall;
    g_record.reserved_1 = nullptr;
    g_record.reserved_2 = nullptr;
    return &g_record;
}

uint32_t CORVANTILE_ABI PrepareModule(void) {
    return corvantile::BuildChannelRamps(&g_ramp0, &g_ramp1);
}

int32_t CORVANTILE_ABI RenderFrame(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                                   const SampleBlock *block) {
    // The frame stays untouched, yet the result is the same 1 as after drawing.
    if (block == nullptr) return 1;  // nothing to draw from
    corvantile::PlotLagTrace<CORVANTILE_LAG_OFFSET>(pixels, width, height, pitch, block->samples[0],
                                                    &g_ramp0);
    // Both traces are ORed into the same pixels, so their order does not matter and earlier
    // contents stay.
    corvantile::PlotLagTrace<CORVANTILE_LAG_OFFSET>(pixels, width, height, pitch, block->samples[1],
                                                    &g_ramp1);
    return 1;
}

int32_t CORVANTILE_ABI AcknowledgeCall(void) { return 1; }

}  // extern "C"
