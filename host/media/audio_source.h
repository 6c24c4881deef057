// Reading audio for a render: a file through libsndfile, or through ffmpeg's libraries what
// libsndfile does not read, or the built-in demo signal in memory, streamed forward one block at
// a time so that long pieces never sit in memory whole.
#ifndef CORVANTILE_HOST_AUDIO_SOURCE_H
#define CORVANTILE_HOST_AUDIO_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"

typedef struct sf_private_tag SNDFILE;

namespace corvantile::host {

class FfmpegAudio;

enum class AudioDecoder { kMemory, kLibsndfile, kFfmpeg };

struct AudioInfo {
    int64_t frames = 0;  // audio frames (one sample per channel each), as decoded
    int channels = 0;
    int rate = 0;  // frames per second
    AudioDecoder decoder = AudioDecoder::kMemory;
};

class AudioSource {
  public:
    AudioSource();
    AudioSource(const AudioSource &) = delete;
    AudioSource &operator=(const AudioSource &) = delete;
    ~AudioSource();

    // Opens an audio file: through libsndfile when it reads the file, else through ffmpeg (its
    // first audio stream). Fails with a one-line reason for a missing, unreadable, non-audio or
    // empty file, one without an audio stream, or one in which no audio decodes.
    //
    // The length is what decodes, not what a header claims: where the header cannot be trusted
    // (Ogg, FLAC and MP3 in libsndfile, anything through ffmpeg) the file is decoded once to
    // count it, so a file cut short ends where its audio does. `known`, the info of an earlier
    // open of the same file, spares that count and the choice of decoder.
    bool OpenFile(const std::string &path, std::string *error, const AudioInfo *known = nullptr);
    // Uses interleaved samples held in memory (the demo signal).
    void OpenMemory(std::vector<float> interleaved, int channels, int rate);

    const AudioInfo &info() const { return info_; }

    // Fills *block with the 512 frames starting at audio frame `first` (zeros past the end).
    // Calls must not go backwards: `first` never below the previous call's.
    bool FillBlock(int64_t first, SampleBlock *block, std::string *error);

    // Reads up to `frames` interleaved frames from the current read position into out (sized
    // frames x channels); returns how many were read, 0 at the end, -1 on an error. Used to copy
    // a stretch of the audio; do not mix with FillBlock on the same source.
    int64_t Read(float *out, int64_t frames, std::string *error);
    // Moves the read position to audio frame `frame`. Through ffmpeg a step back decodes from
    // the start again, so that every sample is the one a whole decode gives.
    bool Seek(int64_t frame, std::string *error);

  private:
    bool OpenSndfile(const std::string &path, bool hold_notes, std::string *why);
    bool OpenFfmpeg(const std::string &path, const std::string &sndfile_why, std::string *error);
    bool CountFrames(std::string *error);
    bool Refill(std::string *error);
    bool Skip(int64_t frames, std::string *error);

    AudioInfo info_;
    std::string path_;
    SNDFILE *file_ = nullptr;
    std::unique_ptr<FfmpegAudio> ffmpeg_;
    std::vector<float> memory_;  // the demo signal, interleaved
    int64_t position_ = 0;       // next frame Read would return

    // Frames [window_first_, window_first_ + window_count_) of the audio, interleaved.
    std::vector<float> window_;
    int64_t window_first_ = 0;
    int64_t window_count_ = 0;
    bool at_end_ = false;
};

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_AUDIO_SOURCE_H
