/* The Corvantile module's own entries: what its record points at, for code linked with the
 * module itself (its tests). Hosts include corvantile/module_abi.h only and reach these through
 * the record. */
#ifndef CORVANTILE_PLUGIN_MODULE_RECORD_H
#define CORVANTILE_PLUGIN_MODULE_RECORD_H

#include "corvantile/module_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills both colour ramps; returns the last colour computed (ramp 1 entry 511). */
uint32_t CORVANTILE_ABI PrepareModule(void);
/* ORs both channels' lag traces into the frame; returns 1. */
int32_t CORVANTILE_ABI RenderFrame(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                                   const SampleBlock *block);
/* The three auxiliary slots: reads nothing, returns 1. */
int32_t CORVANTILE_ABI AcknowledgeCall(void);

/* How many samples later the vertical coordinate is taken than the horizontal one:
 * CORVANTILE_LAG_OFFSET. Never changes; not exported. */
extern const int32_t LagOffset;

#ifdef __cplusplus
}
#endif

#endif /* CORVANTILE_PLUGIN_MODULE_RECORD_H */
