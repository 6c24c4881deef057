#include "obs/visual_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/media/sample_blocks.h"

namespace corvantile::obs {
namespace {

constexpr int64_t kBlock = host::kBlockFrames;
constexpr uint64_t kNsPerSecond = 1'000'000'000;

uint64_t Distance(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}

// OBS 29 blends in linear light: a colour c' under alpha a lands over black as
// srgb(linear(c') x a / 255). Each overlay byte is the one that lands nearest the opaque byte.
// Unmixed[a][c] for a pixel whose largest byte (its alpha) is a.
struct UnmixTable {
    uint8_t byte[256][256];
    UnmixTable() {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        const auto srgb = [](double v) {
            return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        };
        for (int a = 1; a < 256; ++a)
            for (int c = 0; c <= a; ++c) {
                const double want = linear(c / 255.0) * 255.0 / a;
                byte[a][c] = static_cast<uint8_t>(std::lround(std::min(1.0, srgb(want)) * 255.0));
            }
    }
};

// An opaque pixel as an overlay: alpha its largest byte, so black is fully transparent and
// the brightest byte is opaque, and each colour byte unmixed from it.
uint32_t Overlay(uint32_t pixel) {
    static const UnmixTable table;
    const uint32_t r = (pixel >> 16) & 0xff;
    const uint32_t g = (pixel >> 8) & 0xff;
    const uint32_t b = pixel & 0xff;
    const uint32_t a = std::max({r, g, b});
    if (a == 0) return 0;
    const uint8_t *unmix = table.byte[a];
    return a << 24 | uint32_t{unmix[r]} << 16 | uint32_t{unmix[g]} << 8 | unmix[b];
}

}  // namespace

VisualStream::~VisualStream() {
    Unload();
}

bool VisualStream::Load(const std::string &path, std::string *error) {
    keeper_.Restart();  // another module: its first frame starts black
    shown_ = false;
    return module_.Open(path, error);
}

void VisualStream::Unload() {
    module_.Close();
}

void VisualStream::SetLook(const StreamLook &look) {
    if (look.width != look_.width || look.height != look_.height) {
        keeper_.Restart();
        shown_ = false;
    }
    look_ = look;
    keeper_.SetTreatment(look.treatment);
}

uint64_t VisualStream::AudioTime(int64_t frame) const {
    auto anchor = anchors_.begin();
    while (anchor + 1 != anchors_.end() && (anchor + 1)->frame <= frame) ++anchor;
    const auto f = static_cast<uint64_t>(frame - anchor->frame);
    return anchor->timestamp + f / rate_ * kNsPerSecond + f % rate_ * kNsPerSecond / rate_;
}

void VisualStream::Forget() {
    synced_ = false;
    buffer_.clear();
    anchors_.clear();
}

void VisualStream::Push(const float *const *planes, int channels, uint32_t frames,
                        uint64_t timestamp, uint32_t rate, VideoRate video, bool muted,
                        uint64_t now, const PictureSink &sink) {
    heard_at_ = now;
    starving_ = false;
    if (!loaded() || channels < 1 || rate == 0 || video.num == 0 || video.den == 0) {
        Forget();
        return;
    }
    const int kept = std::min(channels, 2);
    if (synced_ && (rate != rate_ || video.num != video_.num || video.den != video_.den ||
                    kept != kept_ || Distance(timestamp, AudioTime(arrived_)) > kJumpNs))
        Drain(sink);
    if (!synced_) {
        synced_ = true;
        rate_ = rate;
        video_ = video;
        kept_ = kept;
        clock_ = host::FrameClock(rate, {video.num, video.den});
        arrived_ = 0;
        next_ = 0;
        buffer_first_ = 0;
        buffer_.clear();
        anchors_.clear();
    }
    anchors_.push_back({arrived_, timestamp});
    const size_t at = buffer_.size();
    buffer_.resize(at + static_cast<size_t>(frames) * kept_);
    float *to = buffer_.data() + at;
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < kept_; ++c) *to++ = muted ? 0.0f : planes[c][i];
    arrived_ += frames;
    while (FrameStart(next_) + kBlock <= arrived_) DrawFrame(arrived_, sink);
}

void VisualStream::Drain(const PictureSink &sink) {
    if (synced_ && loaded())
        while (FrameStart(next_) < arrived_) DrawFrame(arrived_, sink);
    Forget();
}

void VisualStream::Tick(uint64_t now, VideoRate video, const PictureSink &sink) {
    if (!shown_ || !loaded() || video.num == 0 || video.den == 0 || now < heard_at_ ||
        now - heard_at_ < kStarveNs)
        return;
    if (!starving_) {
        // The afterglow keeps the audio's pace: a frame is due when the audio, had it gone on
        // from where it ended, would have reached the frame's stamp.
        const uint64_t end = synced_ ? AudioTime(arrived_) : shown_stamp_;
        Drain(sink);
        starving_ = true;
        starve_stamp_ = shown_stamp_;
        starve_lead_ = end > shown_stamp_ ? end - shown_stamp_ : 0;
    }
    // Video frames counted from the last frame drawn, on the nanosecond clock.
    const host::FrameClock frames(static_cast<int64_t>(kNsPerSecond), {video.num, video.den});
    const int64_t due = frames.FrameAt(static_cast<int64_t>(now - heard_at_ + starve_lead_));
    const int64_t last = frames.FrameAt(static_cast<int64_t>(shown_stamp_ - starve_stamp_));
    if (due <= last) return;
    keeper_.Ready(canvas_.data(), look_.width, look_.width, look_.height,
                  static_cast<uint64_t>(due - last));
    Hand(starve_stamp_ + static_cast<uint64_t>(frames.FrameStart(due)), sink);
}

void VisualStream::Hand(uint64_t timestamp, const PictureSink &sink) {
    Picture picture{canvas_.data(), look_.width, look_.height, timestamp, false};
    if (look_.transparent) {
        overlay_.resize(canvas_.size());
        std::transform(canvas_.begin(), canvas_.end(), overlay_.begin(), Overlay);
        picture.pixels = overlay_.data();
        picture.transparent = true;
    }
    shown_stamp_ = timestamp;
    sink(picture);
}

void VisualStream::DrawFrame(int64_t arrived, const PictureSink &sink) {
    const int64_t start = FrameStart(next_);
    SampleBlock block;
    host::BlockFromFloat(buffer_.data(), arrived - buffer_first_, kept_, start - buffer_first_,
                         &block);
    const size_t count = static_cast<size_t>(look_.width) * static_cast<size_t>(look_.height);
    if (canvas_.size() != count) {
        canvas_.resize(count);
        keeper_.Restart();
    }
    keeper_.Ready(canvas_.data(), look_.width, look_.width, look_.height);
    module_.record()->render(canvas_.data(), look_.width, look_.height, look_.width, &block);
    shown_ = true;
    Hand(AudioTime(start), sink);
    ++next_;
    // Keep only the audio the next frame's block reads from.
    const int64_t keep_from = std::min(FrameStart(next_), arrived);
    const auto drop = static_cast<size_t>(keep_from - buffer_first_) * kept_;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    buffer_first_ = keep_from;
    while (anchors_.size() > 1 && anchors_[1].frame <= buffer_first_) anchors_.pop_front();
}

}  // namespace corvantile::obs
