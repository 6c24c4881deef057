// The Corvantile source's drawing, apart from OBS: the audio of the watched source in, frames at
// the video frame rate out, each drawn by the module from the 512 audio frames starting at its
// time and stamped with that time. Everything that touches a module, a sample block or the
// afterglow is here, so the source's OBS glue only moves audio and pictures.
//
// Not thread-safe: the source calls it under one lock.
#ifndef CORVANTILE_OBS_VISUAL_STREAM_H
#define CORVANTILE_OBS_VISUAL_STREAM_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/frame_clock.h"
#include "host/media/frame_treatment.h"

namespace corvantile::obs {

struct StreamLook {
    int width = 1280;
    int height = 720;
    host::FrameTreatment treatment = host::kDefaultTreatment;
    // Alpha is each pixel's largest byte and its colour is divided by it (black is fully
    // transparent), so that over black it composes back to the opaque picture.
    bool transparent = false;
};

// A picture ready for OBS: width x height 32-bit words, rows packed; 0x00RRGGBB (BGRX bytes)
// when opaque, 0xAARRGGBB (BGRA) when transparent. Valid during the call that hands it over.
struct Picture {
    const uint32_t *pixels;
    int width;
    int height;
    uint64_t timestamp;  // nanoseconds, the audio time of the block's first frame
    bool transparent;
};

using PictureSink = std::function<void(const Picture &)>;

// The audio clock of the video frames: `num`/`den` frames a second.
struct VideoRate {
    uint32_t num = 30;
    uint32_t den = 1;
};

// A gap or a jump of more than this between where a piece of audio starts and where the audio
// so far ends starts a new stretch; OBS itself smooths smaller differences away.
inline constexpr uint64_t kJumpNs = 70'000'000;

// No audio for this long, by the clock of the video ticks, and the source starves: the stretch
// ends and the picture is drawn on at the video rate with the afterglow alone.
inline constexpr uint64_t kStarveNs = 200'000'000;

class VisualStream {
  public:
    VisualStream() = default;
    ~VisualStream();
    VisualStream(const VisualStream &) = delete;
    VisualStream &operator=(const VisualStream &) = delete;

    // Loads and prepares the module at path, unloading the one before. False, with nothing
    // loaded and a one-line reason in *error, for anything that is not a usable module.
    bool Load(const std::string &path, std::string *error);
    void Unload();
    bool loaded() const { return module_.is_open(); }

    // A new size starts the afterglow over; the rest takes effect from the next frame.
    void SetLook(const StreamLook &look);
    const StreamLook &look() const { return look_; }

    // A piece of the watched source's audio: `channels` planes of `frames` float samples at
    // `rate`, the first at `timestamp` ns. Draws every frame whose block has arrived and hands
    // it to `sink`. Muted audio is drawn as silence. `now`: when it arrived (ns, the clock of
    // Tick); after a starve it starts a new stretch, as a gap does.
    void Push(const float *const *planes, int channels, uint32_t frames, uint64_t timestamp,
              uint32_t rate, VideoRate video, bool muted, uint64_t now, const PictureSink &sink);
    // A video tick at `now` (ns). Once no audio has arrived for kStarveNs after a frame was
    // drawn, the stretch is drained, and then each tick hands over a frame of the afterglow
    // alone (no module call): the last frame treated once for every video frame passed since,
    // fading to black, black at once under clear, held under persist. Their stamps go on from
    // the last frame drawn, whole video frames apart, at the pace the audio had.
    void Tick(uint64_t now, VideoRate video, const PictureSink &sink);
    // Whether it starves: no audio has come for kStarveNs, and the frames are the afterglow's.
    bool starving() const { return starving_; }
    // Ends the stretch: the frames starting before the end of its audio are drawn, the audio
    // missing from their blocks taken as silence, as `render` does past the end of a file.
    void Drain(const PictureSink &sink);
    // Forgets the stretch without drawing; the next piece starts a new one.
    void Forget();

  private:
    int64_t FrameStart(int64_t k) const { return clock_.FrameStart(k); }
    uint64_t AudioTime(int64_t frame) const;
    void DrawFrame(int64_t arrived, const PictureSink &sink);
    void Hand(uint64_t timestamp, const PictureSink &sink);

    host::ModuleHandle module_;
    StreamLook look_;
    std::vector<uint32_t> canvas_;  // the last frame drawn, opaque: the afterglow's memory
    std::vector<uint32_t> overlay_;
    host::FrameKeeper keeper_{look_.treatment};

    // Where a piece of the stretch starts: its first frame, its timestamp. A frame's audio time
    // is read from the piece that holds it, so the stamps follow the audio's own timestamps.
    struct Anchor {
        int64_t frame;
        uint64_t timestamp;
    };

    // The stretch: of it, buffer_ holds the frames from buffer_first_ on (interleaved, kept_
    // channels: the first two, or one for mono); anchors_ the pieces from the one holding
    // buffer_first_ on.
    bool synced_ = false;
    std::deque<Anchor> anchors_;
    uint32_t rate_ = 0;
    VideoRate video_;
    host::FrameClock clock_;
    int kept_ = 0;
    int64_t arrived_ = 0;
    int64_t next_ = 0;  // the next video frame of the stretch
    int64_t buffer_first_ = 0;
    std::vector<float> buffer_;

    // What is on show, for the afterglow of a starve: whether a frame of this module and size
    // was drawn, and its stamp; when audio last arrived; and, once starving, the stamp its
    // frames are counted from (the last frame drawn) and how far the audio ran past it.
    bool shown_ = false;
    uint64_t shown_stamp_ = 0;
    uint64_t heard_at_ = 0;
    bool starving_ = false;
    uint64_t starve_stamp_ = 0;
    uint64_t starve_lead_ = 0;
};

}  // namespace corvantile::obs

#endif  // CORVANTILE_OBS_VISUAL_STREAM_H
