/* VLC 3 visualization module "corvantile": the audio VLC plays, drawn by a module of our
 * interface into RV32 pictures of the size asked.
 *
 * VLC calls the filter on its audio thread, ahead of the sound. The filter only hands the samples
 * over; a thread of its own draws each picture and queues it on the video output, dated when
 * its samples play, so waiting for a free picture never holds up the sound. */
#include <stdlib.h>

/* VLC's headers need vlc_common.h first. */
#include <vlc_aout.h>
#include <vlc_block.h>
#include <vlc_common.h>
#include <vlc_filter.h>
#include <vlc_picture.h>
#include <vlc_plugin.h>
#include <vlc_vout.h>

#include "vlc/visualization.h"

#define CFG_PREFIX "corvantile-"

#define MODULE_TEXT "Module"
#define MODULE_LONGTEXT \
    "The Corvantile module (or any module of its interface) that draws the pictures."
#define WIDTH_TEXT "Width"
#define WIDTH_LONGTEXT "Width of the pictures, in pixels."
#define HEIGHT_TEXT "Height"
#define HEIGHT_LONGTEXT "Height of the pictures, in pixels."
#define FPS_TEXT "Frames per second"
#define FADE_TEXT "Afterglow"
#define CLEAR_TEXT "Clear every picture"
#define PERSIST_TEXT "Never clear"

struct filter_sys_t {
    CorvantileVis *vis;
    vout_thread_t *vout;
    vlc_mutex_t lock; /* guards the audio state of vis */
    vlc_cond_t wait;  /* signalled when audio arrives */
    vlc_thread_t thread;
    picture_t *last; /* the picture drawn last, held: the next is drawn from it */
    int width;
    int height;
};

/* A picture of the format asked for: RV32 rows of whole pixels, the size asked. */
static bool PictureFits(const filter_sys_t *sys, const picture_t *picture) {
    const plane_t *p = &picture->p[0];
    return picture->format.i_chroma == VLC_CODEC_RGB32 && p->i_pitch % 4 == 0 &&
           p->i_pitch >= 4 * sys->width && p->i_lines >= sys->height;
}

static void *Thread(void *data) {
    filter_sys_t *sys = data;
    for (;;) {
        SampleBlock block;
        int64_t date;
        vlc_mutex_lock(&sys->lock);
        mutex_cleanup_push(&sys->lock);
        while (!CorvantileVisNextBlock(sys->vis, &block, &date))
            vlc_cond_wait(&sys->wait, &sys->lock);
        vlc_cleanup_pop();
        vlc_mutex_unlock(&sys->lock);

        /* Not stopped from here on: a thread stopped inside vout_GetPicture leaves the video
         * output locked, and closing it then hangs. The wait for a free picture is short: the
         * output frees one as each picture is shown. */
        int canc = vlc_savecancel();
        picture_t *picture = vout_GetPicture(sys->vout);
        if (picture != NULL && PictureFits(sys, picture)) {
            const plane_t *last = sys->last != NULL ? &sys->last->p[0] : NULL;
            CorvantileVisDraw(sys->vis, &block, last != NULL ? last->p_pixels : NULL,
                              last != NULL ? (size_t)last->i_pitch : 0, picture->p[0].p_pixels,
                              (size_t)picture->p[0].i_pitch);
            picture->date = date;
            /* Else VLC takes the pictures for interlaced video and blurs them deinterlacing. */
            picture->b_progressive = true;
            /* VLC shows a copy of each picture it is given and leaves the picture as it was,
             * so the one drawn last still holds the afterglow for the next. */
            picture_Hold(picture);
            vout_PutPicture(sys->vout, picture);
            if (sys->last != NULL) picture_Release(sys->last);
            sys->last = picture;
        } else if (picture != NULL) {
            picture_Release(picture);
        }
        vlc_restorecancel(canc);
    }
    vlc_assert_unreachable();
}

static block_t *DoWork(filter_t *filter, block_t *in) {
    filter_sys_t *sys = filter->p_sys;
    vlc_mutex_lock(&sys->lock);
    if (!CorvantileVisAppend(sys->vis, (const float *)in->p_buffer, in->i_nb_samples, in->i_pts,
                             (in->i_flags & BLOCK_FLAG_DISCONTINUITY) != 0))
        msg_Warn(filter, "out of memory: %u frames of sound not drawn", in->i_nb_samples);
    vlc_cond_signal(&sys->wait);
    vlc_mutex_unlock(&sys->lock);
    return in;
}

static void Flush(filter_t *filter) {
    filter_sys_t *sys = filter->p_sys;
    vlc_mutex_lock(&sys->lock);
    CorvantileVisFlush(sys->vis);
    vlc_mutex_unlock(&sys->lock);
}

static int Open(vlc_object_t *obj) {
    filter_t *filter = (filter_t *)obj;

    CorvantileVisSettings settings = CorvantileVisDefaults();
    char *module = var_InheritString(filter, CFG_PREFIX "module");
    settings.module = module;
    settings.width = (int)var_InheritInteger(filter, CFG_PREFIX "width");
    settings.height = (int)var_InheritInteger(filter, CFG_PREFIX "height");
    settings.fps = (int)var_InheritInteger(filter, CFG_PREFIX "fps");
    settings.fade = var_InheritFloat(filter, CFG_PREFIX "fade");
    settings.clear = var_InheritBool(filter, CFG_PREFIX "clear");
    settings.persist = var_InheritBool(filter, CFG_PREFIX "persist");

    /* Float samples, as VLC's own visualizations take them; VLC converts to them. */
    filter->fmt_in.audio.i_format = VLC_CODEC_FL32;
    aout_FormatPrepare(&filter->fmt_in.audio);
    filter->fmt_out.audio = filter->fmt_in.audio;

    char error[512];
    CorvantileVis *vis = CorvantileVisOpen(&settings, filter->fmt_in.audio.i_rate,
                                           filter->fmt_in.audio.i_channels, error, sizeof error);
    free(module);
    if (vis == NULL) {
        msg_Err(filter, "%s", error);
        return VLC_EGENERIC;
    }

    filter_sys_t *sys = malloc(sizeof *sys);
    if (unlikely(sys == NULL)) {
        CorvantileVisClose(vis);
        return VLC_ENOMEM;
    }
    sys->vis = vis;
    sys->last = NULL;
    sys->width = settings.width;
    sys->height = settings.height;

    /* Square pixels and the whole picture visible, so that VLC shows the pictures at the size
     * asked instead of rescaling them to an aspect of its own. */
    video_format_t fmt;
    video_format_Init(&fmt, VLC_CODEC_RGB32);
    video_format_Setup(&fmt, VLC_CODEC_RGB32, settings.width, settings.height, settings.width,
                       settings.height, 1, 1);
    fmt.i_rmask = 0x00ff0000;
    fmt.i_gmask = 0x0000ff00;
    fmt.i_bmask = 0x000000ff;
    fmt.i_frame_rate = (unsigned)settings.fps;
    fmt.i_frame_rate_base = 1;
    sys->vout = aout_filter_RequestVout(filter, NULL, &fmt);
    if (sys->vout == NULL) {
        msg_Err(filter, "no video output for the pictures");
        CorvantileVisClose(vis);
        free(sys);
        return VLC_EGENERIC;
    }

    vlc_mutex_init(&sys->lock);
    vlc_cond_init(&sys->wait);
    if (vlc_clone(&sys->thread, Thread, sys, VLC_THREAD_PRIORITY_VIDEO) != 0) {
        vlc_cond_destroy(&sys->wait);
        vlc_mutex_destroy(&sys->lock);
        aout_filter_RequestVout(filter, sys->vout, NULL);
        CorvantileVisClose(vis);
        free(sys);
        return VLC_ENOMEM;
    }

    filter->p_sys = sys;
    filter->pf_audio_filter = DoWork;
    filter->pf_flush = Flush;
    return VLC_SUCCESS;
}

static void Close(vlc_object_t *obj) {
    filter_t *filter = (filter_t *)obj;
    filter_sys_t *sys = filter->p_sys;
    vlc_cancel(sys->thread);
    vlc_join(sys->thread, NULL);
    if (sys->last != NULL) picture_Release(sys->last);
    aout_filter_RequestVout(filter, sys->vout, NULL);
    CorvantileVisClose(sys->vis);
    vlc_cond_destroy(&sys->wait);
    vlc_mutex_destroy(&sys->lock);
    free(sys);
}

/* The module's descriptor: VLC's macros, one setting a line (left as written to the end). */
/* clang-format off */
vlc_module_begin()
    set_shortname("Corvantile")
    set_description("Corvantile lag-plot visualization")
    set_category(CAT_AUDIO)
    set_subcategory(SUBCAT_AUDIO_VISUAL)
    /* Score 0: chosen only by name (--audio-visual=corvantile), like VLC's own. */
    set_capability("visualization", 0)
    add_loadfile(CFG_PREFIX "module", CORVANTILE_DEFAULT_MODULE, MODULE_TEXT, MODULE_LONGTEXT,
                 false)
    add_integer_with_range(CFG_PREFIX "width", CorvantileVisDefaults().width, 1,
                           CorvantileVisMaxSide(), WIDTH_TEXT, WIDTH_LONGTEXT, false)
    add_integer_with_range(CFG_PREFIX "height", CorvantileVisDefaults().height, 1,
                           CorvantileVisMaxSide(), HEIGHT_TEXT, HEIGHT_LONGTEXT, false)
    add_integer_with_range(CFG_PREFIX "fps", CorvantileVisDefaults().fps, 1,
                           CorvantileVisMaxFps(), FPS_TEXT,
                           CorvantileVisHelp(kCorvantileVisFps), false)
    add_float_with_range(CFG_PREFIX "fade", CorvantileVisDefaults().fade, 0.0, 1.0, FADE_TEXT,
                         CorvantileVisHelp(kCorvantileVisFade), false)
    add_bool(CFG_PREFIX "clear", CorvantileVisDefaults().clear, CLEAR_TEXT,
             CorvantileVisHelp(kCorvantileVisClear), false)
    add_bool(CFG_PREFIX "persist", CorvantileVisDefaults().persist, PERSIST_TEXT,
             CorvantileVisHelp(kCorvantileVisPersist), false)
    set_callbacks(Open, Close)
vlc_module_end()
