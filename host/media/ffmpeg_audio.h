// Audio libsndfile does not read (M4A/AAC, ALAC, WMA, Opus or Vorbis in Matroska, the sound of
// a video, ...), decoded through ffmpeg's libraries: the first audio stream of any file
// libavformat opens, as interleaved float samples at the stream's own rate and channels.
//
// Decoding only runs forward. A lossy decoder's output after a jump depends on where it
// started, so reading from an earlier point means opening the file again and decoding from the
// start: every sample is then the one a decode of the whole file gives.
#ifndef CORVANTILE_HOST_FFMPEG_AUDIO_H
#define CORVANTILE_HOST_FFMPEG_AUDIO_H

#include <cstdint>
#include <memory>
#include <string>

namespace corvantile::host {

class FfmpegAudio {
  public:
    enum class OpenResult {
        kOpened,
        kNotRead,        // ffmpeg cannot read the file; *error holds its own words
        kNoAudioStream,  // it reads the file, which holds no audio; *error says so in one line
    };

    FfmpegAudio();
    FfmpegAudio(const FfmpegAudio &) = delete;
    FfmpegAudio &operator=(const FfmpegAudio &) = delete;
    ~FfmpegAudio();

    // Opens the file and its first audio stream, ready to decode from the start.
    OpenResult Open(const std::string &path, std::string *error);
    int channels() const;
    int rate() const;

    // Decodes up to `frames` frames into out (frames x channels floats; nullptr drops them) and
    // returns how many; 0 at the end. A damaged packet is skipped and a file cut short ends
    // where it is cut, as ffmpeg's own program does; -1 only when the conversion itself fails.
    int64_t Read(float *out, int64_t frames, std::string *error);
    // What ffmpeg last said about a damaged or cut-off stream ("" when nothing).
    const std::string &trouble() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_FFMPEG_AUDIO_H
