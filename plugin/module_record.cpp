#include "plugin/module_record.h"

#include "color/color_model.h"
#include "draw/lag_trace.h"

using corvantile::ChannelRamp;

extern "C" {
const int32_t LagOffset = 64;
}

namespace {

// Zero until PrepareModule: a frame drawn before it ORs in nothing.
ChannelRamp g_ramp0;
ChannelRamp g_ramp1;
ModuleRecord g_record;
const char kDisplayName[] = "Corvantile";

}  // namespace

extern "C" {

ModuleRecord *CORVANTILE_ABI QueryModule(void) {
    g_record.version = 0;
    g_record.name = kDisplayName;
    g_record.request_mask = 7;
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
    corvantile::PlotLagTrace(pixels, width, height, pitch, block, 0, &g_ramp0);
    corvantile::PlotLagTrace(pixels, width, height, pitch, block, 1, &g_ramp1);
    return 1;
}

int32_t CORVANTILE_ABI AcknowledgeCall(void) { return 1; }

}  // extern "C"
