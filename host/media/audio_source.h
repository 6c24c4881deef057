// Reading audio for a render: a file through libsndfile or the built-in demo signal in memory,
// streamed forward one block at a time so that long pieces never sit in memory whole.
#ifndef CORVANTILE_HOST_AUDIO_SOURCE_H
#define CORVANTILE_HOST_AUDIO_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"

typedef struct sf_private_tag SNDFILE;

namespace corvantile::host {

struct AudioInfo {
    int64_t frames = 0;  // audio frames (one sample per channel each)
    int channels = 0;
    int rate = 0;        // frames per second
};

class AudioSource {
  public:
    AudioSource() = default;
    AudioSource(const AudioSource &) = delete;
    AudioSource &operator=(const AudioSource &) = delete;
    ~AudioSource();

    // Opens an audio file in any format libsndfile reads. Fails with a one-line reason for a
    // missing, unreadable, non-audio or empty file.
    bool OpenFile(const std::string &path, std::string *error);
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
    // Moves the read position to audio frame `frame`.
    bool Seek(int64_t frame, std::string *error);

  private:
    bool Refill(std::string *error);
    bool Skip(int64_t frames, std::string *error);

    AudioInfo info_;
    SNDFILE *file_ = nullptr;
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
