#include "host/media/audio_source.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/media/ffmpeg_audio.h"
#include "host/media/sample_blocks.h"

namespace corvantile::host {
namespace {

// Frames held ahead of a block: enough to fill a block and amortise the reads.
constexpr int64_t kWindowFrames = 8192;

// libsndfile's MP3 reader prints notes on standard error while it tries a file ("Note: Illegal
// Audio-MPEG-Header 0x00000000 at offset 26."). They are held back while the file is opened:
// shown as they were when it opens, and the reason libsndfile gives when it does not.
class HeldStderr {
  public:
    HeldStderr() {
        std::fflush(stderr);
        held_ = std::tmpfile();
        if (held_ == nullptr) return;
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (saved_ < 0 || dup2(fileno(held_), STDERR_FILENO) < 0) Release();
    }
    HeldStderr(const HeldStderr &) = delete;
    HeldStderr &operator=(const HeldStderr &) = delete;
    ~HeldStderr() { Release(); }

    // Puts standard error back; returns what was written to it meanwhile.
    std::string Release() {
        std::string text;
        if (held_ == nullptr) return text;
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        std::rewind(held_);
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, held_)) > 0;) text.append(chunk, n);
        std::fclose(held_);
        held_ = nullptr;
        return text;
    }

  private:
    std::FILE *held_ = nullptr;
    int saved_ = -1;
};

std::string WithoutFinalStop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// libsndfile's reason in words that fit the case: its decoders' notes where it has them, and
// plain words for its messages that mislead.
std::string SndfileWhy(const std::string &notes) {
    const char *said = sf_strerror(nullptr);
    std::string why = WithoutFinalStop(said != nullptr ? said : "unknown error");
    std::string from_notes;
    size_t at = 0;
    while (at < notes.size()) {
        size_t end = notes.find('\n', at);
        if (end == std::string::npos) end = notes.size();
        std::string line = notes.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Note: ", 0) == 0) line.erase(0, 6);
        line = WithoutFinalStop(line);
        if (line.empty()) continue;
        if (!from_notes.empty()) from_notes += "; ";
        from_notes += line;
    }
    // Its MP3 reader's failure comes out as "File does not exist or is not a regular file
    // (possibly a pipe?)" about a file that is there.
    if (why.rfind("File does not exist", 0) == 0)
        return from_notes.empty() ? "not a file it reads" : from_notes;
    // What it says of a header with a sample rate or a channel count of 0.
    if (why.find("SF_INFO struct incomplete") != std::string::npos)
        return "the header gives a sample rate or a channel count of 0";
    return why;
}

// Formats whose length libsndfile takes from a header or an estimate: a file cut short or
// encoded at a varying rate decodes to another length.
bool LengthNeedsCounting(const SF_INFO &sf) {
    const int major = sf.format & SF_FORMAT_TYPEMASK;
    return sf.frames == SF_COUNT_MAX || major == SF_FORMAT_OGG || major == SF_FORMAT_FLAC ||
           major == SF_FORMAT_MPEG;
}

}  // namespace

AudioSource::AudioSource() = default;

AudioSource::~AudioSource() {
    if (file_ != nullptr) sf_close(file_);
}

bool AudioSource::OpenFile(const std::string &path, std::string *error, const AudioInfo *known) {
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
    if (access(path.c_str(), R_OK) != 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    const bool try_sndfile = known == nullptr || known->decoder == AudioDecoder::kLibsndfile;
    std::string sndfile_why;
    bool count = true;
    if (try_sndfile && OpenSndfile(path, known == nullptr, &sndfile_why)) {
        count = info_.frames == SF_COUNT_MAX;
    } else if (!OpenFfmpeg(path, try_sndfile ? sndfile_why : "", error)) {
        return false;
    }
    window_.assign(static_cast<size_t>(kWindowFrames * info_.channels), 0.0f);
    if (known != nullptr) {
        info_.frames = known->frames;
        return true;
    }
    if (count) return CountFrames(error);
    if (info_.frames <= 0) {
        *error = path + " holds no audio";
        return false;
    }
    return true;
}

bool AudioSource::OpenSndfile(const std::string &path, bool hold_notes, std::string *why) {
    SF_INFO sf{};
    std::string notes;
    {
        std::unique_ptr<HeldStderr> held;
        if (hold_notes) held = std::make_unique<HeldStderr>();
        file_ = sf_open(path.c_str(), SFM_READ, &sf);
        if (held != nullptr) notes = held->Release();
    }
    if (file_ == nullptr) {
        *why = SndfileWhy(notes);
        return false;
    }
    // The file opened: whatever its decoder noted stands as it would have.
    if (!notes.empty()) std::fputs(notes.c_str(), stderr);
    if (sf.channels <= 0 || sf.samplerate <= 0) {
        sf_close(file_);
        file_ = nullptr;
        *why = "the header gives a sample rate or a channel count of 0";
        return false;
    }
    info_.decoder = AudioDecoder::kLibsndfile;
    info_.frames = LengthNeedsCounting(sf) ? SF_COUNT_MAX : sf.frames;
    info_.channels = sf.channels;
    info_.rate = sf.samplerate;
    return true;
}

bool AudioSource::OpenFfmpeg(const std::string &path, const std::string &sndfile_why,
                             std::string *error) {
    ffmpeg_ = std::make_unique<FfmpegAudio>();
    std::string why;
    switch (ffmpeg_->Open(path, &why)) {
        case FfmpegAudio::OpenResult::kOpened: break;
        case FfmpegAudio::OpenResult::kNoAudioStream: *error = path + " " + why; return false;
        case FfmpegAudio::OpenResult::kNotRead:
            *error = "cannot read " + path + " as audio: ";
            if (!sndfile_why.empty()) *error += "libsndfile: " + sndfile_why + "; ";
            *error += "ffmpeg: " + why;
            return false;
    }
    info_.decoder = AudioDecoder::kFfmpeg;
    info_.frames = SF_COUNT_MAX;
    info_.channels = ffmpeg_->channels();
    info_.rate = ffmpeg_->rate();
    return true;
}

bool AudioSource::CountFrames(std::string *error) {
    // Decodes the whole file once: what decodes is the length. A read that fails part way (a
    // damaged file) ends the audio there, as the end of a file cut short does.
    int64_t total = 0;
    for (;;) {
        std::string ignored;
        const int64_t n = Read(window_.data(), kWindowFrames, &ignored);
        if (n <= 0) break;
        total += n;
    }
    if (total == 0) {
        *error = path_ + " holds no audio that decodes";
        if (ffmpeg_ != nullptr && !ffmpeg_->trouble().empty())
            *error += " (ffmpeg: " + ffmpeg_->trouble() + ")";
        return false;
    }
    info_.frames = total;
    position_ = total;
    return Seek(0, error);
}

void AudioSource::OpenMemory(std::vector<float> interleaved, int channels, int rate) {
    memory_ = std::move(interleaved);
    info_.channels = channels;
    info_.rate = rate;
    info_.frames = static_cast<int64_t>(memory_.size()) / channels;
    window_.assign(static_cast<size_t>(kWindowFrames * channels), 0.0f);
}

int64_t AudioSource::Read(float *out, int64_t frames, std::string *error) {
    // Never past the length: a header or a changed file may promise more than decodes.
    frames = std::min(frames, info_.frames - position_);
    if (frames <= 0) return 0;
    if (ffmpeg_ != nullptr) {
        const int64_t n = ffmpeg_->Read(out, frames, error);
        if (n > 0) position_ += n;
        return n;
    }
    if (file_ == nullptr) {
        std::memcpy(out, memory_.data() + position_ * info_.channels,
                    static_cast<size_t>(frames * info_.channels) * sizeof(float));
        position_ += frames;
        return frames;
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
    frame = std::min(frame, info_.frames);
    if (ffmpeg_ != nullptr) {
        if (frame < position_) {
            // Back to the start, and decoded forward from there.
            auto again = std::make_unique<FfmpegAudio>();
            std::string why;
            if (again->Open(path_, &why) != FfmpegAudio::OpenResult::kOpened) {
                *error = "cannot read " + path_ + " again: " + why;
                return false;
            }
            ffmpeg_ = std::move(again);
            position_ = 0;
        }
        return Skip(frame - position_, error);
    }
    if (file_ == nullptr) {
        position_ = frame;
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
