/* The Corvantile module interface: everything a host needs to load a visualisation module and
 * call it, and nothing of any one module's own code.
 *
 * A module is a dynamic library exporting one function, QueryModule, which hands the host a
 * ModuleRecord of entry points. The host prepares the module once, then calls the drawing entry
 * with its frame and a SampleBlock whenever it wants a frame drawn.
 *
 * Plain C so that any host, C or C++, can include it. On 32-bit x86 and on wasm32 the record is
 * the 40-byte layout every host of this interface reads (asserted below, offset by offset, for
 * every 32-bit target); in 64-bit builds (the native Linux module) the pointer fields are
 * pointer-sized, so only the field order holds.
 *
 * Threads: the interface names none. A host calls the entries from the thread it likes, but
 * must not call prepare while a render of the same module is running.
 */
#ifndef CORVANTILE_MODULE_ABI_H
#define CORVANTILE_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

/* The calling convention of every entry: the caller removes the arguments. Hosts call the three
 * auxiliary slots with differing argument lists, which only a caller-cleans convention survives. */
#if defined(_MSC_VER) && defined(_M_IX86)
#define CORVANTILE_ABI __cdecl
#elif defined(__GNUC__) && defined(__i386__)
#define CORVANTILE_ABI __attribute__((cdecl))
#else
#define CORVANTILE_ABI
#endif

/* What a module marks QueryModule with: exported when the module itself is built (it defines
 * CORVANTILE_BUILDING_MODULE), a plain declaration for hosts. */
#if defined(CORVANTILE_BUILDING_MODULE)
#if defined(_WIN32)
#define CORVANTILE_EXPORT __declspec(dllexport)
#else
#define CORVANTILE_EXPORT __attribute__((visibility("default")))
#endif
#else
#define CORVANTILE_EXPORT
#endif

/* The values of this interface, named once. */
#define CORVANTILE_RECORD_VERSION 0u          /* ModuleRecord.version of this interface */
#define CORVANTILE_REQUEST_MASK 7u            /* ModuleRecord.request_mask: bits 0, 1 and 2 */
#define CORVANTILE_DISPLAY_NAME "Corvantile"  /* ModuleRecord.name of the Corvantile module */
#define CORVANTILE_BLOCK_SAMPLES 512          /* samples per channel in a SampleBlock */
#define CORVANTILE_BLOCK_CHANNELS 2           /* channels in a SampleBlock */
#define CORVANTILE_BLOCK_SIZE 1028            /* bytes of a SampleBlock the module may read */
#define CORVANTILE_LAG_OFFSET 64              /* samples between a point's column and its row */
#define CORVANTILE_QUERY_SYMBOL "QueryModule" /* the one export, by name (ordinal 1 on Windows) */

#ifdef __cplusplus
extern "C" {
#endif

/* Samples handed to the drawing entry. Owned by the host, only read by the module, valid for the
 * duration of one render call. Hosts may keep more after offset 1028; it is never read. */
typedef struct SampleBlock {
    uint32_t header; /* offset 0: the host's own word; modules never read it */
    /* offset 4: channel j, sample k at offset 4 + 512 * j + k, signed 8-bit (-128..127);
     * sample 0 is the oldest of the block. Filled by the host before each render call. */
    int8_t samples[CORVANTILE_BLOCK_CHANNELS][CORVANTILE_BLOCK_SAMPLES];
} SampleBlock;

/* Preparation entry: the module builds its colours. Declared without a result by the interface;
 * the Corvantile module returns the last colour it computed (non-zero) for hosts that read one
 * anyway. Called by the host before the frames it wants coloured, and again whenever it likes. */
typedef uint32_t(CORVANTILE_ABI *PrepareEntry)(void);

/* Drawing entry: ORs the module's picture into the frame and returns 1.
 *   pixels  the host's frame, column 0 of row 0; 32-bit words 0xTTRRGGBB. Owned by the host,
 *           written only during the call, and only in columns 3..width-4 of rows 3..height-4.
 *   width, height  the frame's size in pixels.
 *   pitch   the signed distance in pixels (not bytes) from one row to the next: pixel (x, y) is
 *           pixels[y * pitch + x]. May be negative (rows upward in memory).
 *   block   the samples for this frame; read only, valid during the call. */
typedef int32_t(CORVANTILE_ABI *RenderEntry)(uint32_t *pixels, int32_t width, int32_t height,
                                             int32_t pitch, const SampleBlock *block);

/* Auxiliary entry: hosts pass it differing argument lists; the Corvantile module reads none and
 * returns 1. Call it through a cast to the argument list at hand; the caller removes them. */
typedef int32_t(CORVANTILE_ABI *AuxEntry)(void);

/* The record returned by QueryModule. Static storage inside the module, valid while the module
 * stays loaded; the module rewrites every field on each QueryModule call and returns the same
 * address each time. The host only reads it. */
typedef struct ModuleRecord {
    uint32_t version; /* offset 0: interface version, CORVANTILE_RECORD_VERSION */
    const char *name; /* offset 4: NUL-terminated display name, static in the module and
                         valid while it is loaded; hosts copy it if they keep it longer */
    uint32_t
        request_mask; /* offset 8: what the module wants from the host, CORVANTILE_REQUEST_MASK */
    PrepareEntry prepare; /* offset 12: call before the frames to be coloured */
    RenderEntry render;   /* offset 16: draw one frame */
    AuxEntry aux_entry_1; /* offset 20: returns 1 */
    AuxEntry aux_entry_2; /* offset 24: returns 1 */
    AuxEntry aux_entry_3; /* offset 28: returns 1 */
    void *reserved_1;     /* offset 32: null */
    void *reserved_2;     /* offset 36: null */
} ModuleRecord;

/* The module's one export: stores all ten words of its record and returns its address, the same
 * on every call. Runs no other code of the module's; never returns null for a working module. */
CORVANTILE_EXPORT ModuleRecord *CORVANTILE_ABI QueryModule(void);

/* QueryModule's type, for hosts that look it up by name. */
typedef ModuleRecord *(CORVANTILE_ABI *QueryModuleEntry)(void);

/* What keeps a host from driving the record QueryModule returned; USABLE when nothing does. */
typedef enum CorvantileRecordFault {
    CORVANTILE_RECORD_USABLE = 0,        /* a record of this interface: every host drives it */
    CORVANTILE_RECORD_MISSING = 1,       /* QueryModule returned null */
    CORVANTILE_RECORD_OTHER_VERSION = 2, /* version is not CORVANTILE_RECORD_VERSION */
    CORVANTILE_RECORD_NO_PREPARE = 3,    /* the prepare entry is null */
    CORVANTILE_RECORD_NO_RENDER = 4      /* the render entry is null */
} CorvantileRecordFault;

/* The one rule every host applies to a record before calling any of its entries, checked in the
 * order above. A host refuses a record that is not USABLE; name, request_mask and the auxiliary
 * slots are the module's own business and never refuse one. */
static inline CorvantileRecordFault CorvantileCheckRecord(const ModuleRecord *record) {
    if (record == NULL) return CORVANTILE_RECORD_MISSING;
    if (record->version != CORVANTILE_RECORD_VERSION) return CORVANTILE_RECORD_OTHER_VERSION;
    if (record->prepare == NULL) return CORVANTILE_RECORD_NO_PREPARE;
    if (record->render == NULL) return CORVANTILE_RECORD_NO_RENDER;
    return CORVANTILE_RECORD_USABLE;
}

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define CORVANTILE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CORVANTILE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

CORVANTILE_STATIC_ASSERT(sizeof(SampleBlock) == CORVANTILE_BLOCK_SIZE,
                         "SampleBlock is 4 + 2 x 512 bytes");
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

#endif /* CORVANTILE_MODULE_ABI_H */
