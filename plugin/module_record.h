/* Corvantile module contract: the record a host obtains from QueryModule, the sample block it
 * hands to the drawing entry, and the entry types it calls.
 *
 * Plain C so that any host, C or C++, can include it. On 32-bit x86 the record is the 40-byte
 * layout every host of this interface reads; in 64-bit builds (the native Linux module) the
 * pointer fields are pointer-sized, so the record is larger there and only the field order holds.
 */
#ifndef CORVANTILE_PLUGIN_MODULE_RECORD_H
#define CORVANTILE_PLUGIN_MODULE_RECORD_H

#include <stddef.h>
#include <stdint.h>

/* The caller removes the arguments: hosts call the three auxiliary slots with differing argument
 * lists, which only a caller-cleans convention survives. */
#if defined(_MSC_VER) && defined(_M_IX86)
#define CORVANTILE_ABI __cdecl
#elif defined(__GNUC__) && defined(__i386__)
#define CORVANTILE_ABI __attribute__((cdecl))
#else
#define CORVANTILE_ABI
#endif

#if defined(CORVANTILE_BUILDING_MODULE)
#if defined(_WIN32)
#define CORVANTILE_EXPORT __declspec(dllexport)
#else
#define CORVANTILE_EXPORT __attribute__((visibility("default")))
#endif
#else
#define CORVANTILE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Samples handed to the drawing entry. Owned by the host, only read by the module, valid for the
 * duration of one RenderFrame call. Hosts may keep more after offset 1028; it is never read. */
typedef struct SampleBlock {
    uint32_t header;            /* host's own word at offset 0; never read */
    int8_t samples[2][512];     /* channel j, sample k at offset 4 + 512 * j + k, -128..127 */
} SampleBlock;

/* Preparation entry: fills both colour ramps. Declared without a result by the interface; it
 * returns the last colour it computed (non-zero) for hosts that read one anyway. */
typedef uint32_t(CORVANTILE_ABI *PrepareEntry)(void);

/* Drawing entry: ORs both channels' traces into the frame and returns 1. pixels points at column
 * 0 of row 0; pitch is the signed distance in pixels from one row to the next. */
typedef int32_t(CORVANTILE_ABI *RenderEntry)(uint32_t *pixels, int32_t width, int32_t height,
                                             int32_t pitch, const SampleBlock *block);

/* Auxiliary entry: hosts pass it differing argument lists; it reads none and returns 1. Call it
 * through a cast to the argument list at hand; the caller removes the arguments. */
typedef int32_t(CORVANTILE_ABI *AuxEntry)(void);

/* The record returned by QueryModule. Static storage inside the module, valid while the module
 * stays loaded; the module rewrites every field on each QueryModule call. The host only reads. */
typedef struct ModuleRecord {
    uint32_t version;           /* offset 0: interface version, 0 */
    const char *name;           /* offset 4: NUL-terminated display name, static in the module */
    uint32_t request_mask;      /* offset 8: what the module wants from the host, 7 */
    PrepareEntry prepare;       /* offset 12: call before the frames to be coloured */
    RenderEntry render;         /* offset 16: draw one frame */
    AuxEntry aux_entry_1;       /* offset 20: returns 1 */
    AuxEntry aux_entry_2;       /* offset 24: returns 1 */
    AuxEntry aux_entry_3;       /* offset 28: returns 1 */
    void *reserved_1;           /* offset 32: null */
    void *reserved_2;           /* offset 36: null */
} ModuleRecord;

/* Stores all ten words of the record and returns its address; the same address on every call. */
CORVANTILE_EXPORT ModuleRecord *CORVANTILE_ABI QueryModule(void);

typedef ModuleRecord *(CORVANTILE_ABI *QueryModuleEntry)(void);

/* The entries the record points at, for code linked with the module itself (its tests). */
uint32_t CORVANTILE_ABI PrepareModule(void);
int32_t CORVANTILE_ABI RenderFrame(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                                   const SampleBlock *block);
int32_t CORVANTILE_ABI AcknowledgeCall(void);

/* How many samples later the vertical coordinate is taken than the horizontal one: 64. */
extern const int32_t LagOffset;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define CORVANTILE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CORVANTILE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

CORVANTILE_STATIC_ASSERT(sizeof(SampleBlock) == 1028, "SampleBlock is 4 + 2 x 512 bytes");
CORVANTILE_STATIC_ASSERT(offsetof(SampleBlock, samples) == 4, "channel 0 starts at offset 4");

#if UINTPTR_MAX == 0xFFFFFFFFu
CORVANTILE_STATIC_ASSERT(sizeof(ModuleRecord) == 40, "ModuleRecord is ten 32-bit words");
CORVANTILE_STATIC_ASSERT(offsetof(ModuleRecord, version) == 0, "version at 0");
CORVANTILE_STATIC_ASSERT(offsetof(ModuleRecord, name) == 4, "name at 4");
CORVANTILE_STATIC_ASSERT(offsetof(ModuleRecord, request_mask) == 8, "request_mask at 8");
CORVANTILE_STATIC_ASSERT(offsetof(ModuleRecord, prepare) == 12, "prepare at 12");
CORVANTILE_STATIC_ASSERT(offsetof(ModuleRecord, render) == 16, "render at 16");
CORVANTILE_STATIC_ASSERT(offsetof(ModuleRecord, aux_entry_1) == 20, "aux_entry_1 at 20");
CORVANTILE_STATIC_ASSERT(offsetof(ModuleRecord, aux_entry_2) == 24, "aux_entry_2 at 24");
CORVANTILE_STATIC_ASSERT(offsetof(ModuleRecord, aux_entry_3) == 28, "aux_entry_3 at 28");
CORVANTILE_STATIC_ASSERT(offsetof(ModuleRecord, reserved_1) == 32, "reserved_1 at 32");
CORVANTILE_STATIC_ASSERT(offsetof(ModuleRecord, reserved_2) == 36, "reserved_2 at 36");
#endif

#endif /* CORVANTILE_PLUGIN_MODULE_RECORD_H */
