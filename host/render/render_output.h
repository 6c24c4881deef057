// Where rendered frames go: a PNG still, a numbered PNG sequence, a video through ffmpeg, or raw
// words on standard output. Files are written under a temporary name beside the final one and
// renamed at the end, so a failed render leaves nothing under the final name.
#ifndef CORVANTILE_HOST_RENDER_OUTPUT_H
#define CORVANTILE_HOST_RENDER_OUTPUT_H

#include <cstdint>
#include <memory>
#include <string>

#include "host/render/render_options.h"
#include "host/render/video_tuning.h"

namespace corvantile::host {

struct SinkConfig {
    OutputKind kind = OutputKind::kStill;
    VideoFormat format = VideoFormat::kNone;
    std::string path;        // the final name, as given (a sequence's with its trailing /)
    int width = 0;
    int height = 0;
    int fps = 30;
    int audio_fd = -1;       // video: a WAV file to mux in, read from the start; -1 for none
    int jobs = 1;            // sequence: encoding threads; 1 encodes on the drawing thread
    VideoTuning tuning;      // video: --preset and --crf
};

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Checks the final name and creates the temporary one.
    virtual bool Open(std::string *error) = 0;
    // Takes frame `index` of the render (a still gets only its one frame).
    virtual bool Write(const uint32_t *pixels, int64_t index, std::string *error) = 0;
    // Completes the output and moves it to its final name.
    virtual bool Finish(std::string *error) = 0;
    // Removes whatever was written; the final name is left as it was.
    virtual void Abort() = 0;
    // Raw output: the reader of standard output went away (a closed pipe). Not an error of
    // ours; the render just stops.
    virtual bool ReaderGone() const { return false; }
};

std::unique_ptr<FrameSink> MakeFrameSink(const SinkConfig &config);

// A temporary file beside `final_path`: "DIR/.NAME.XXXXXX", created exclusively (mode 0600,
// close-on-exec). Returns the open descriptor, or -1 with a reason.
int CreateTempBeside(const std::string &final_path, std::string *temp_path, std::string *error);

// The mode a new file gets under the process's umask (0666 less the mask); folders: 0777 less it.
unsigned PublicMode(bool folder);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_RENDER_OUTPUT_H
