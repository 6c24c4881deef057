// The command line of `corvantile-host render`, parsed into plain values. Parsing checks the
// form of every option; whether a time lies inside the audio is decided once the audio is open.
#ifndef CORVANTILE_HOST_RENDER_OPTIONS_H
#define CORVANTILE_HOST_RENDER_OPTIONS_H

#include <cstdint>
#include <string>

#include "host/frame_treatment.h"

namespace corvantile::host {

enum class OutputKind {
    kStill,     // OUT.png: the frame at --at
    kSequence,  // OUT/: a numbered PNG per frame
    kVideo,     // OUT.mp4, OUT.webm, OUT.gif: through ffmpeg
    kRaw,       // -: raw frames on standard output
};

enum class VideoFormat { kNone, kMp4, kWebm, kGif };

struct RenderOptions {
    std::string input;          // empty: the built-in demo signal
    std::string plugin;         // empty: the module beside the executable
    std::string output;         // as given; empty: NAME.png in the current folder
    OutputKind output_kind = OutputKind::kStill;
    VideoFormat video_format = VideoFormat::kNone;
    int width = 640;
    int height = 480;
    int fps = 30;
    double start = 0.0;         // seconds into the audio
    double duration = -1.0;     // seconds; negative: to the end
    double at = -1.0;           // seconds into the audio; negative: the middle of the render
    FrameTreatment treatment = FadeTreatment(kDefaultFade);
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Parses the arguments after the command's name (argv[0] is "render"). On a bad argument returns
// false with a one-line reason.
bool ParseRenderOptions(int argc, char **argv, RenderOptions *options, std::string *error);

// "WxH" with both between 1 and kMaxSide.
inline constexpr int kMaxSide = 16384;
bool ParseSize(const std::string &text, int *width, int *height);
// A whole number of frames per second, 1 to kMaxFps.
inline constexpr int kMaxFps = 1000;
bool ParseFps(const std::string &text, int *fps);
// Seconds ("90", "12.5") or minutes and seconds ("1:30", "1:02:03.5"); never negative.
bool ParseTime(const std::string &text, double *seconds);
// A share from 0 to 1.
bool ParseFade(const std::string &text, double *share);
// The kind of output a name asks for; false when the name says none.
bool ClassifyOutput(const std::string &name, OutputKind *kind, VideoFormat *format);

// The text of `render --help`.
const char *RenderHelp();

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_RENDER_OPTIONS_H
