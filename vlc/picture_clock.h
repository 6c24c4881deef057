// Which pictures a stream of audio makes, the samples each draws and when each is shown.
//
// VLC hands a visualization blocks of audio, each dated (in microseconds) when its first frame
// plays. The clock counts audio frames from the first block it is given: picture k draws the 512
// frames starting at frame floor(k x rate / fps) of that count, as `render`'s frame k does from
// the start of a file, and is dated when its own first frame plays, the first block's date plus
// that many frames. A picture is ready once all 512 of its frames have arrived.
//
// The count restarts at a block that does not continue the stream: one marked as a
// discontinuity, or one whose date lies more than kResyncTolerance from where the count puts
// it (a seek, a gap in the stream). Restarting drops the frames not yet drawn.
#ifndef CORVANTILE_VLC_PICTURE_CLOCK_H
#define CORVANTILE_VLC_PICTURE_CLOCK_H

#include <cstdint>
#include <vector>

#include "corvantile/module_abi.h"
#include "host/media/frame_clock.h"

namespace corvantile::vlc {

inline constexpr int64_t kTicksPerSecond = 1000000;  // VLC's dates are in microseconds
inline constexpr int64_t kResyncTolerance = 40000;   // 40 ms, a picture's time at 25 fps
// At most this much audio waits for its pictures; older frames are dropped beyond it.
inline constexpr int64_t kMaxBacklogSeconds = 10;

// The first audio frame of picture k, counted from the first block: the host core's frame clock.
int64_t PictureFirstFrame(int64_t k, int rate, int fps);

// When audio frame `frame` of the count plays, given the date of frame 0.
int64_t FrameDate(int64_t origin, int64_t frame, int rate);

class PictureClock {
  public:
    // channels: the stream's channel count; of more than two, the first two are kept.
    PictureClock(int rate, int fps, int channels);

    // Adds a block of `frames` interleaved frames dated `date`.
    void Append(const float *interleaved, int64_t frames, int64_t date, bool discontinuity);

    // The next picture whose frames have all arrived: its block, converted as `render` converts
    // samples, and its date. False when the next picture still waits for audio.
    bool Next(SampleBlock *block, int64_t *date);

    // Forgets every frame and restarts the count at the next block (VLC's flush).
    void Reset();

  private:
    void Restart(int64_t date);
    void Trim();

    int rate_;
    host::FrameClock frames_;  // picture k's first frame of the count
    int in_channels_;
    int kept_;                    // 1 or 2 channels kept per frame
    bool started_ = false;        // a block has fixed the origin
    int64_t origin_ = 0;          // date of frame 0 of the count
    int64_t received_ = 0;        // frames counted so far
    int64_t next_ = 0;            // the next picture
    int64_t base_ = 0;            // the frame held at samples_[0]
    std::vector<float> samples_;  // frames base_ to received_, kept_ channels each
};

}  // namespace corvantile::vlc

#endif  // CORVANTILE_VLC_PICTURE_CLOCK_H
