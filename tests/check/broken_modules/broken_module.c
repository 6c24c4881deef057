/* A small module of this interface with one deliberate defect, chosen by BROKEN_KIND_*: the
 * tests of corvantile-host check assert that check fails it, naming the right check. Without a
 * defect it would pass every check: the record is Corvantile's, render ORs one colour into the
 * writable area only (none before prepare), keeps no state between calls and returns 1. */
#include <fcntl.h>
#include <stdint.h>
#if defined(_WIN32)
#include <io.h>
#define BROKEN_NULL_DEVICE "NUL"
#else
#define BROKEN_NULL_DEVICE "/dev/null"
#endif
#include <stdlib.h>
#include <string.h>

#include "plugin/module_record.h"

static uint32_t g_colour; /* zero until prepare */
static ModuleRecord g_record;
#if defined(BROKEN_KIND_LEAK) || defined(BROKEN_KIND_ALLOC)
static void *volatile g_sink; /* keeps allocations from being optimised away */
#endif
#if defined(BROKEN_KIND_CRASH) || defined(BROKEN_KIND_LOADCRASH)
static int *volatile g_nowhere; /* a null pointer the compiler cannot see through */
#endif
#if defined(BROKEN_KIND_LOADCRASH)
/* Crashes while being loaded, before any entry is called. */
__attribute__((constructor)) static void CrashOnLoad(void) {
    *g_nowhere = 1;
}
#endif
#if defined(BROKEN_KIND_HANG)
static volatile unsigned g_spin;
#endif
#if defined(BROKEN_KIND_RACE)
#if defined(_WIN32)
#include <windows.h>
#define BROKEN_THREAD_ID() ((uintptr_t)GetCurrentThreadId())
#else
#include <pthread.h>
#define BROKEN_THREAD_ID() ((uintptr_t)pthread_self())
#endif
/* Renders in progress, the thread prepare ran on, and how many more waits are allowed. */
static volatile long g_rendering;
static volatile uintptr_t g_prepare_thread;
static volatile long g_waits;
#endif

uint32_t CORVANTILE_ABI PrepareModule(void) {
#if defined(BROKEN_KIND_LEAK)
    /* Leaks memory it touches and a file descriptor on every load. */
    void *block = malloc(65536);
    if (block != NULL) memset(block, 1, 65536);
    g_sink = block;
    (void)open(BROKEN_NULL_DEVICE, O_RDONLY);
#endif
#if defined(BROKEN_KIND_FPU)
    /* Turns on flush-to-zero and leaves it on for its caller. */
    uint32_t csr;
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    csr |= 0x8000u;
    __asm__ volatile("ldmxcsr %0" : : "m"(csr));
#endif
#if defined(BROKEN_KIND_RACE)
    g_prepare_thread = BROKEN_THREAD_ID();
#endif
    g_colour = 0x00FFFFFFu;
    return g_colour;
}

#if defined(BROKEN_KIND_STACK)
/* Half a megabyte of scratch on the stack: fine on a main thread, not on a 64 KiB one. */
static __attribute__((noinline)) void UseStack(void) {
    volatile unsigned char scratch[512 * 1024];
    for (size_t i = 0; i < sizeof scratch; i += 4096) scratch[i] = (unsigned char)i;
    scratch[sizeof scratch - 1] = scratch[0];
}
#endif

static void Draw(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                 const SampleBlock *block) {
    for (int n = 0; n < 512; ++n) {
        const int32_t x = width / 2 + block->samples[0][n] * width / 128;
        const int32_t y = height / 2 + block->samples[0][(n + 64) & 511] * height / 128;
        if (x > 3 && x < width - 3 && y > 3 && y < height - 3)
            pixels[(ptrdiff_t)y * pitch + x] |= g_colour;
    }
}

int32_t CORVANTILE_ABI RenderFrame(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                                   const SampleBlock *block) {
#if defined(BROKEN_KIND_CRASH)
    *g_nowhere = 1;
#elif defined(BROKEN_KIND_HANG)
    for (;;) ++g_spin;
#elif defined(BROKEN_KIND_ALLOC)
    g_sink = malloc(64);
    free(g_sink);
#elif defined(BROKEN_KIND_FTZOFF)
    /* Puts the SSE unit back to its power-on state: harmless to a caller in that state, but it
     * turns off the flush-to-zero and rounding mode a caller chose. */
    uint32_t csr = 0x1F80u;
    __asm__ volatile("ldmxcsr %0" : : "m"(csr));
#elif defined(BROKEN_KIND_X87)
    /* Leaves the x87 unit rounding toward zero. */
    uint16_t control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    control |= 0x0C00u;
    __asm__ volatile("fldcw %0" : : "m"(control));
#elif defined(BROKEN_KIND_STACK)
    UseStack();
#endif
#if defined(BROKEN_KIND_RACE)
    /* Shares one scratch state between callers. So that the fault shows on every run, however
     * the threads are scheduled, a render on a thread other than prepare's waits a moment for a
     * second caller; any render that overlaps another draws one pixel wrongly. */
    int overlapped = __atomic_add_fetch(&g_rendering, 1, __ATOMIC_SEQ_CST) > 1;
    if (!overlapped && BROKEN_THREAD_ID() != g_prepare_thread &&
        __atomic_add_fetch(&g_waits, 1, __ATOMIC_SEQ_CST) <= 16)
        for (long spin = 0; spin < 30000000L && !overlapped; ++spin)
            overlapped = __atomic_load_n(&g_rendering, __ATOMIC_SEQ_CST) > 1;
#endif
    Draw(pixels, width, height, pitch, block);
#if defined(BROKEN_KIND_RACE)
    overlapped = overlapped || __atomic_load_n(&g_rendering, __ATOMIC_SEQ_CST) > 1;
    if (overlapped && width > 6 && height > 6) pixels[(ptrdiff_t)3 * pitch + 3] ^= 0x00800000u;
    __atomic_sub_fetch(&g_rendering, 1, __ATOMIC_SEQ_CST);
#endif
#if defined(BROKEN_KIND_MARGIN)
    /* Column 1 is inside the frame but in the margin the module must leave alone. */
    if (width > 1 && height > 1) pixels[(ptrdiff_t)(height / 2) * pitch + 1] |= g_colour;
#elif defined(BROKEN_KIND_OVERRUN)
    /* One row past the end of a 1x1 frame: only guard pages catch this one. */
    if (width == 1 && height == 1) pixels[pitch] = g_colour;
#elif defined(BROKEN_KIND_COL2)
    /* The first protected column on the left, on an otherwise correct frame. */
    if (width > 6 && height > 6) pixels[(ptrdiff_t)(height / 2) * pitch + 2] |= g_colour;
#elif defined(BROKEN_KIND_COLW3)
    /* The first protected column on the right. */
    if (width > 6 && height > 6) pixels[(ptrdiff_t)(height / 2) * pitch + width - 3] |= g_colour;
#elif defined(BROKEN_KIND_ROW2)
    /* The first protected row at the top. */
    if (width > 6 && height > 6) pixels[(ptrdiff_t)2 * pitch + 3] |= g_colour;
#elif defined(BROKEN_KIND_ROWH3)
    /* The first protected row at the bottom. */
    if (width > 6 && height > 6) pixels[(ptrdiff_t)(height - 3) * pitch + 3] |= g_colour;
#elif defined(BROKEN_KIND_GAP)
    /* Just past a row's width, in the words between the width and the pitch. */
    if (width > 6 && height > 6 && pitch > width)
        pixels[(ptrdiff_t)(height / 2) * pitch + width] |= g_colour;
#elif defined(BROKEN_KIND_SAMPLED)
    /* Only some widths beyond the exhaustive 0..16 go wrong: only the seeded sample finds it. */
    if (width > 16 && width % 3 == 2 && height > 0) pixels[0] |= g_colour;
#endif
#if defined(BROKEN_KIND_ZERO)
    return 0;
#else
    return 1;
#endif
}

int32_t CORVANTILE_ABI AcknowledgeCall(void) {
    return 1;
}

#if defined(BROKEN_KIND_NOENTRY)
#define BROKEN_ENTRY_NAME QueryModuleWrongName
#else
#define BROKEN_ENTRY_NAME QueryModule
#endif

CORVANTILE_EXPORT ModuleRecord *CORVANTILE_ABI BROKEN_ENTRY_NAME(void) {
#if defined(BROKEN_KIND_VERSION)
    g_record.version = 1; /* a record of another interface version, otherwise clean */
#else
    g_record.version = 0;
#endif
    g_record.name = "Corvantile";
#if defined(BROKEN_KIND_RECORD)
    g_record.request_mask = 5;
#else
    g_record.request_mask = 7;
#endif
    g_record.prepare = PrepareModule;
    g_record.render = RenderFrame;
    g_record.aux_entry_1 = AcknowledgeCall;
    g_record.aux_entry_2 = AcknowledgeCall;
    g_record.aux_entry_3 = AcknowledgeCall;
    g_record.reserved_1 = NULL;
    g_record.reserved_2 = NULL;
    return &g_record;
}
