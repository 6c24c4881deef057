/* The Corvantile visualization as VLC's module drives it, behind a plain C interface: the module
 * of our interface loaded through the host kit's loader, the picture clock, and the host kit's
 * sample conversion and frame treatment. The afterglow lives in the pictures themselves: each is
 * drawn from the one before it.
 *
 * Threads: CorvantileVisAppend, CorvantileVisNextBlock and CorvantileVisFlush share the audio
 * state and must be called under one lock; CorvantileVisDraw reads only the settings and the
 * afterglow's keeper and may run on the drawing thread beside them. None of them blocks or fails
 * after open. */
#ifndef CORVANTILE_VLC_VISUALIZATION_H
#define CORVANTILE_VLC_VISUALIZATION_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "corvantile/module_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorvantileVisSettings {
    const char *module; /* path of the module to host */
    int width;          /* picture size in pixels */
    int height;
    int fps;      /* pictures per second of audio */
    double fade;  /* share of each pixel kept from one picture to the next, 0 to 1 */
    bool clear;   /* every picture starts black */
    bool persist; /* nothing is ever cleared */
} CorvantileVisSettings;

/* The defaults and limits of the host kit's option table (those of `corvantile-host render`);
 * module is null. */
CorvantileVisSettings CorvantileVisDefaults(void);
int CorvantileVisMaxSide(void);
int CorvantileVisMaxFps(void);

/* The option table's one-line help of the options VLC shows as they are. */
typedef enum CorvantileVisOption {
    kCorvantileVisFps,
    kCorvantileVisFade,
    kCorvantileVisClear,
    kCorvantileVisPersist,
} CorvantileVisOption;
const char *CorvantileVisHelp(CorvantileVisOption option);

typedef struct CorvantileVis CorvantileVis;

/* Loads and prepares the module for audio of `rate` frames a second and `channels` channels.
 * On failure returns null with a one-line reason in error. */
CorvantileVis *CorvantileVisOpen(const CorvantileVisSettings *settings, unsigned rate,
                                 unsigned channels, char *error, size_t error_size);
/* Unloads the module; the drawing thread must have stopped. */
void CorvantileVisClose(CorvantileVis *vis);

/* Adds a block of `frames` interleaved float frames whose first plays at `date` (microseconds).
 * Returns false when memory ran out and the block was dropped. */
bool CorvantileVisAppend(CorvantileVis *vis, const float *samples, size_t frames, int64_t date,
                         bool discontinuity);
/* The next picture's block and date, when all of its audio has arrived. */
bool CorvantileVisNextBlock(CorvantileVis *vis, SampleBlock *block, int64_t *date);
/* Forgets the audio not yet drawn (a seek); the afterglow stays. */
void CorvantileVisFlush(CorvantileVis *vis);

/* Draws a picture of 32-bit 0x00RRGGBB words, its rows `pitch` bytes apart (a multiple of 4): the
 * picture before it, `last` (rows `last_pitch` apart), treated by the host core's frame keeper as
 * `render` treats its frame between frames, or black for the first (or when last is null); then
 * the module draws the block into it. */
void CorvantileVisDraw(CorvantileVis *vis, const SampleBlock *block, const uint8_t *last,
                       size_t last_pitch, uint8_t *pixels, size_t pitch);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTILE_VLC_VISUALIZATION_H */
