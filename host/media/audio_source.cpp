#include "host/media/audio_source.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/media/sample_blocks.h"

namespace corvantile::host {
namespace {

// Frames held ahead of a block: enough to fill a block and amortise the reads.
constexpr int64_t kWindowFrames = 8192;

}  // namespace

AudioSource::~AudioSource() {
    if (file_ != nullptr) sf_close(file_);
}

bool AudioSource::OpenFile(const std::string &path, std::string *error) {
    // libsndfile's own messages do not tell a missing file from a folder or a non-audio file.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = path + " is a folder, not an audio file";
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        *error = path + " is empty";
        return false;
    }
    SF_INFO sf{};
    file_ = sf_open(path.c_str(), SFM_READ, &sf);
    if (file_ == nullptr) {
        const char *why = sf_strerror(nullptr);
        *error = "cannot read " + path + " as audio: " + (why != nullptr ? why : "unknown error");
        return false;
    }
    if (sf.frames <= 0 || sf.channels <= 0 || sf.samplerate <= 0) {
        *error = path + " holds no audio";
        sf_close(file_);
        file_ = nullptr;
        return false;
    }
    info_.frames = sf.frames;
    info_.channels = sf.channels;
    info_.rate = sf.samplerate;
    window_.assign(static_cast<size_t>(kWindowFrames * info_.channels), 0.0f);
    return true;
}

void AudioSource::OpenMemory(std::vector<float> interleaved, int channels, int rate) {
    memory_ = std::move(interleaved);
    info_.channels = channels;
    info_.rate = rate;
    info_.frames = static_cast<int64_t>(memory_.size()) / channels;
    window_.assign(static_cast<size_t>(kWindowFrames * channels), 0.0f);
}

int64_t AudioSource::Read(float *out, int64_t frames, std::string *error) {
    if (file_ == nullptr) {
        const int64_t n = std::min(frames, info_.frames - position_);
        if (n <= 0) return 0;
        std::memcpy(out, memory_.data() + position_ * info_.channels,
                    static_cast<size_t>(n * info_.channels) * sizeof(float));
        position_ += n;
        return n;
    }
    const sf_count_t n = sf_readf_float(file_, out, frames);
    if (n < 0 || (n == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
        *error = std::string("reading audio failed: ") + sf_strerror(file_);
        return -1;
    }
    position_ += n;
    return n;
}

bool AudioSource::Seek(int64_t frame, std::string *error) {
    if (file_ == nullptr) {
        position_ = std::min(frame, info_.frames);
        return true;
    }
    if (sf_seek(file_, frame, SEEK_SET) < 0) {
        // Not every stream seeks; reading forward gets there all the same.
        if (frame < position_) {
            *error = "the audio cannot be read again from an earlier point";
            return false;
        }
        return Skip(frame - position_, error);
    }
    position_ = frame;
    return true;
}

bool AudioSource::Skip(int64_t frames, std::string *error) {
    while (frames > 0) {
        const int64_t n = Read(window_.data(), std::min(frames, kWindowFrames), error);
        if (n < 0) return false;
        if (n == 0) break;
        frames -= n;
    }
    return true;
}

bool AudioSource::Refill(std::string *error) {
    // Keeps reading until the window holds a block or the audio ends.
    while (!at_end_ && window_count_ < kBlockFrames) {
        float *tail = window_.data() + window_count_ * info_.channels;
        const int64_t n = Read(tail, kWindowFrames - window_count_, error);
        if (n < 0) return false;
        if (n == 0) at_end_ = true;
        window_count_ += n;
    }
    return true;
}

bool AudioSource::FillBlock(int64_t first, SampleBlock *block, std::string *error) {
    const int64_t window_end = window_first_ + window_count_;
    if (first < window_first_) {
        *error = "internal error: sample blocks requested out of order";
        return false;
    }
    if (first >= window_end) {
        window_count_ = 0;
        window_first_ = first;
        if (!at_end_) {
            const int64_t gap = first - window_end;
            // Long gaps are seeked over; short ones are cheaper to read through.
            const bool ok = gap > info_.rate ? Seek(first, error) : Skip(gap, error);
            if (!ok) return false;
            if (position_ != first) at_end_ = true;
        }
    } else if (first > window_first_) {
        const int64_t keep = window_end - first;
        std::memmove(window_.data(), window_.data() + (first - window_first_) * info_.channels,
                     static_cast<size_t>(keep * info_.channels) * sizeof(float));
        window_first_ = first;
        window_count_ = keep;
    }
    if (!Refill(error)) return false;
    FillSampleBlock(window_.data(), window_count_, info_.channels, block);
    return true;
}

}  // namespace corvantile::host
