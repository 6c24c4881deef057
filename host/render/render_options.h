// The command line of `corvantile-host render`, parsed into plain values through the shared
// option table (host/options/option_table.h). Parsing checks the form of every option; whether a time lies inside the audio is decided once the audio is open.
#ifndef CORVANTILE_HOST_RENDER_OPTIONS_H
#define CORVANTILE_HOST_RENDER_OPTIONS_H

#include <cstdint>
#include <string>

#include "host/media/frame_treatment.h"
#include "host/options/option_table.h"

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
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    int fps = kDefaultFps;
    double start = 0.0;         // seconds into the audio
    double duration = -1.0;     // seconds; negative: to the end
    double at = -1.0;           // seconds into the audio; negative: the middle of the render
    FrameTreatment treatment = kDefaultTreatment;
    int jobs = 0;        // PNG threads (sequence, still); 0: the cores available
    std::string preset;  // video: x264's preset; empty: its default
    int crf = -1;        // video: quality; negative: the format's default
    bool quiet = false;
    std::string note;  // one line on what was adjusted (a GIF's rate), printed unless quiet
    bool help = false;
    bool version = false;
};

// Parses the arguments after the command's name (argv[0] is "render"). On a bad argument returns
// false with a one-line reason.
bool ParseRenderOptions(int argc, char **argv, RenderOptions *options, std::string *error);

// The kind of output a name asks for; false when the name says none.
bool ClassifyOutput(const std::string &name, OutputKind *kind, VideoFormat *format);

// The text of `render --help`.
std::string RenderHelp();

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_RENDER_OPTIONS_H
