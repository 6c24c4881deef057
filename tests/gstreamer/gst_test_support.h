// Shared by the GStreamer element's tests: audio made here, pipelines played to the end with
// every frame collected, and the frames `render` would draw from the same audio, made by
// calling the built module directly.
#ifndef CORVANTILE_TESTS_GSTREAMER_GST_TEST_SUPPORT_H
#define CORVANTILE_TESTS_GSTREAMER_GST_TEST_SUPPORT_H

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"
#include "host/media/frame_treatment.h"

namespace corvantile::gsttest {

struct AudioFormat {
    bool s16 = true;  // S16LE, otherwise F32LE
    int channels = 2;
    int rate = 44100;
    int BytesPerFrame() const { return channels * (s16 ? 2 : 4); }
    // The caps of such audio, channel-mask included where there are more than two channels.
    std::string Caps() const;
};

struct VideoFormat {
    int width = 640;
    int height = 480;
    int fps_n = 30;
    int fps_d = 1;
};

// Interleaved audio of `frames` frames: a different pair of tones in each channel, staying
// within the frame, with a full-scale click every 4410 frames (beyond full scale in F32).
std::vector<uint8_t> MakeAudio(const AudioFormat &format, int64_t frames);

struct Frame {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // rows top to bottom, no padding
};

struct Played {
    std::vector<Frame> frames;
    std::string error;  // the first error message on the bus; empty when none
};

// Plays a pipeline to its end, pulling every frame from `sink`, by default its appsink named
// "out" (BGRx), and sets it back to NULL. Gives up after 60 seconds with an error.
Played PlayToEnd(GstElement *pipeline, GstElement *sink = nullptr);

// gst_parse_launch, failing the test on a bad description.
GstElement *Launch(const std::string &description);

// Pushes audio into the appsrc named "in" in buffers of `buffer_frames` audio frames,
// timestamped from 0, then ends the stream.
void PushAudio(GstElement *pipeline, const AudioFormat &format, const std::vector<uint8_t> &audio,
               int64_t buffer_frames);

// The frame grid of `render`: frame k starts at audio frame floor(k x rate x fps_d / fps_n)
// and is drawn while that lies before the end of the audio; it is shown at k x fps_d / fps_n s.
int64_t FrameStart(const AudioFormat &a, const VideoFormat &v, int64_t k);
int64_t FrameCount(const AudioFormat &a, const VideoFormat &v, int64_t audio_frames);
GstClockTime FrameTime(const VideoFormat &v, int64_t k);

// The built module, loaded once through the host kit's loader and prepared.
const ModuleRecord &Module();

// The frames `render` draws: for each frame k, the treatment (from frame 1 on), then the
// module on the block of the 512 audio frames from FrameStart (zeros past the end), converted
// as `render` converts. Where `drawn` is given, frames it marks false are treated but not drawn
// (and then not returned), as when the element skips a late frame. Where `carry` is given and
// holds a picture, the frames continue from it (treated before frame 0 too); it is left holding
// the last frame.
std::vector<std::vector<uint32_t>> ReferenceFrames(const AudioFormat &a, const VideoFormat &v,
                                                   const std::vector<uint8_t> &audio,
                                                   const host::FrameTreatment &treatment,
                                                   const std::vector<bool> *drawn = nullptr,
                                                   std::vector<uint32_t> *carry = nullptr);

// "" when equal, otherwise where the first difference lies.
std::string FirstDifference(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want,
                            int width);

}  // namespace corvantile::gsttest

#endif  // CORVANTILE_TESTS_GSTREAMER_GST_TEST_SUPPORT_H
