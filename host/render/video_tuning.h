// Speed and quality of the video encoders, for users who want either: --preset and --crf, and
// the encoder arguments ffmpeg gets from them. Without either, each format keeps its defaults.
#ifndef CORVANTILE_HOST_VIDEO_TUNING_H
#define CORVANTILE_HOST_VIDEO_TUNING_H

#include <string>
#include <vector>

#include "host/options/option_table.h"
#include "host/render/render_options.h"

namespace corvantile::host {

struct VideoTuning {
    std::string preset;  // one of x264's preset names; empty: x264's default (medium)
    int crf = -1;        // negative: the format's default (H.264 18, VP9 32)
};

// Whether the tuning applies to the output: --preset to H.264 alone (libvpx has no presets
// of that kind, and no single mapping of x264's names onto its speed settings holds), --crf to
// H.264 (0-51) and VP9 (0-63). False with a one-line reason.
bool CheckVideoTuning(OutputKind kind, VideoFormat format, const VideoTuning &tuning,
                      std::string *error);

// Why ffmpeg cannot take frames of this size for the format; empty when it can. ffmpeg reads
// the raw frames only while (width + 128) x (height + 128) stays under 2^31 / 8 pixels
// (libavutil's image size rule), whatever the format: 16255 x 16255 is the largest square.
std::string VideoSizeProblem(VideoFormat format, int width, int height);

// The fastest a GIF plays as written: its delays are whole centiseconds, and browsers take a
// delay under 2 as 10, so 50 frames a second is the most a GIF keeps.
inline constexpr int kMaxGifFps = 50;

// ffmpeg's video encoder arguments for .mp4 and .webm: codec, pixel format, preset, quality.
std::vector<std::string> VideoEncoderArguments(VideoFormat format, const VideoTuning &tuning);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_VIDEO_TUNING_H
