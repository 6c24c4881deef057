// Video through the ffmpeg program: started with an argument vector (never a shell), frames fed
// to it as raw video on a pipe, its messages kept aside for the one-line error of a failure.
#ifndef CORVANTILE_HOST_VIDEO_PIPE_H
#define CORVANTILE_HOST_VIDEO_PIPE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "host/render/render_options.h"
#include "host/render/video_tuning.h"

namespace corvantile::host {

struct VideoJob {
    VideoFormat format = VideoFormat::kMp4;
    int width = 0;
    int height = 0;
    int fps = 30;
    std::string audio_path;   // a WAV file to mux in; empty for none
    std::string output_path;  // where ffmpeg writes (a temporary name)
    VideoTuning tuning;       // --preset and --crf
};

// ffmpeg's arguments for a job, program name first. File names are passed with the "file:"
// prefix, so that a name such as "concat:..." or one starting with "-" is only ever a file.
std::vector<std::string> FfmpegArguments(const VideoJob &job);

// Raw frames' pixel format as ffmpeg names it: the words' bytes in memory order. The top byte is
// not alpha (the module leaves it 0), hence "bgr0" and not "bgra", which would make a GIF
// transparent.
const char *RawPixelFormat();

// Where ffmpeg finds the audio handed to Start as a descriptor.
inline constexpr const char *kInheritedAudioPath = "/dev/fd/3";

class FfmpegPipe {
  public:
    FfmpegPipe() = default;
    FfmpegPipe(const FfmpegPipe &) = delete;
    FfmpegPipe &operator=(const FfmpegPipe &) = delete;
    ~FfmpegPipe() { Abort(); }

    // Starts the program (found on PATH) with its standard input a pipe from us, and `audio_fd`
    // (unless -1) as its descriptor 3. A missing program is an error naming its Debian package.
    // While it runs, the module guard kills it first.
    bool Start(const std::vector<std::string> &args, std::string *error, int audio_fd = -1);
    // Writes bytes to the program's standard input.
    bool Write(const void *data, size_t bytes, std::string *error);
    // Closes the pipe and waits; false with ffmpeg's last message when it did not succeed.
    bool Finish(std::string *error);
    // Stops the program, if running, and waits for it.
    void Abort();

  private:
    std::string Failure(int status);

    pid_t pid_ = -1;
    int input_ = -1;            // write end of the pipe
    FILE *messages_ = nullptr;  // ffmpeg's standard error, an anonymous file
};

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_VIDEO_PIPE_H
