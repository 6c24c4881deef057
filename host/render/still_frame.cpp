#include "host/render/still_frame.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantile::host {
namespace {

// Every frame from the first, as a player draws them.
bool FullRun(const StillJob &job, BlockFeed *feed, uint32_t *frame, StillStats *stats,
             std::string *error) {
    SampleBlock block{};
    FrameKeeper keeper(job.treatment);
    for (int64_t k = 0; k <= job.still; ++k) {
        if (!feed->Block(k, &block, error)) return false;
        keeper.Ready(frame, job.width, job.width, job.height);
        job.render(frame, job.width, job.height, job.width, &block);
        ++stats->drawn;
    }
    return true;
}

// The bounds of one pixel's four bytes after ORing in c.
void OrBounds(uint32_t *lo, uint32_t *hi, uint32_t c) {
    if (*lo == *hi) {
        *lo |= c;
        *hi = *lo;
        return;
    }
    uint32_t l = 0, h = 0;
    for (int s = 0; s < 32; s += 8) {
        const auto a = static_cast<uint8_t>(*lo >> s), b = static_cast<uint8_t>(*hi >> s),
                   cc = static_cast<uint8_t>(c >> s);
        l |= static_cast<uint32_t>(MinOr(a, b, cc)) << s;
        h |= static_cast<uint32_t>(MaxOr(a, b, cc)) << s;
    }
    *lo = l;
    *hi = h;
}

// One pixel the module drew on in the window: at window frame `frame`, this colour.
struct Touch {
    uint32_t pixel;
    uint32_t colour;
    uint32_t frame;
};

// What the module drew on the black scratch frame, appended to the touches; the scratch is
// black again afterwards. Mostly black, it is scanned a run of words at a time.
void CollectTouches(uint32_t *scratch, size_t begin, size_t end, uint32_t frame,
                    std::vector<Touch> *touches) {
    constexpr size_t kRun = 32;
    auto take = [&](size_t from, size_t to) {
        for (size_t p = from; p < to; ++p)
            if (scratch[p] != 0) {
                touches->push_back({static_cast<uint32_t>(p), scratch[p], frame});
                scratch[p] = 0;
            }
    };
    size_t i = begin;
    for (; i + kRun <= end; i += kRun) {
        uint32_t any = 0;
        for (size_t p = 0; p < kRun; ++p) any |= scratch[i + p];
        if (any != 0) take(i, i + kRun);
    }
    take(i, end);
}

// Orders the touches by pixel, keeping each pixel's in frame order (a stable radix sort), so
// that each pixel's bounds are then worked out in one go, without a frame-sized table of them.
void SortByPixel(std::vector<Touch> *touches, size_t end) {
    constexpr int kBits = 11;
    constexpr uint32_t kMask = (1u << kBits) - 1;
    std::vector<Touch> other(touches->size());
    for (int shift = 0; shift < 32 && (static_cast<uint64_t>(end) >> shift) != 0; shift += kBits) {
        std::vector<size_t> start(kMask + 2, 0);
        for (const Touch &t : *touches) ++start[((t.pixel >> shift) & kMask) + 1];
        for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
        for (const Touch &t : *touches) other[start[(t.pixel >> shift) & kMask]++] = t;
        touches->swap(other);
    }
}

// Each byte value after n fades, n from 0 to the window, by the host's own treatment.
class FadePowers {
  public:
    FadePowers(const FrameTreatment &treatment, int64_t window)
        : table_(static_cast<size_t>(window + 1) * 256) {
        uint32_t bytes[64];
        for (uint32_t i = 0; i < 64; ++i)
            bytes[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
        for (int64_t n = 0; n <= window; ++n) {
            if (n > 0) TreatFrame(treatment, bytes, 64);
            uint8_t *row = table_.data() + n * 256;
            for (uint32_t i = 0; i < 64; ++i)
                for (uint32_t j = 0; j < 4; ++j)
                    row[4 * i + j] = static_cast<uint8_t>(bytes[i] >> (8 * j));
        }
    }
    uint32_t Fade(uint32_t word, int64_t n) const {
        const uint8_t *row = table_.data() + n * 256;
        return static_cast<uint32_t>(row[word & 0xFF]) |
               static_cast<uint32_t>(row[(word >> 8) & 0xFF]) << 8 |
               static_cast<uint32_t>(row[(word >> 16) & 0xFF]) << 16 |
               static_cast<uint32_t>(row[word >> 24]) << 24;
    }

  private:
    std::vector<uint8_t> table_;
};

// The bounds after the window for every pixel, from its touches: exact pixels into frame,
// open ones' indices out. A pixel the window never touched holds whatever the fade left of
// white, which is black once the window outlasts the fade.
void CloseBounds(const FadePowers &fade, int64_t window, const std::vector<Touch> &touches,
                 uint32_t *frame, size_t begin, size_t end, std::vector<uint32_t> *open) {
    const uint32_t untouched = fade.Fade(0xFFFFFFFFu, window);
    size_t next = begin;  // the first pixel not yet given a value
    auto leave_untouched = [&](size_t until) {
        if (untouched == 0) {
            std::memset(frame + next, 0, (until - next) * sizeof *frame);
        } else {
            for (size_t p = next; p < until; ++p) open->push_back(static_cast<uint32_t>(p));
        }
    };
    for (size_t i = 0; i < touches.size();) {
        const uint32_t pixel = touches[i].pixel;
        leave_untouched(pixel);
        uint32_t lo = 0, hi = 0xFFFFFFFFu;
        int64_t at = 0;  // the window frame the bounds are as of; 0 is just before the window
        for (; i < touches.size() && touches[i].pixel == pixel; ++i) {
            const Touch &t = touches[i];
            lo = fade.Fade(lo, t.frame - at);
            hi = fade.Fade(hi, t.frame - at);
            OrBounds(&lo, &hi, t.colour);
            at = t.frame;
        }
        lo = fade.Fade(lo, window - at);
        hi = fade.Fade(hi, window - at);
        if (lo == hi)
            frame[pixel] = lo;
        else
            open->push_back(pixel);
        next = pixel + 1;
    }
    leave_untouched(end);
}

// A few threads that each take a stripe of the frame, started once and run together frame
// after frame: the window's scans are bound by memory, which several cores read faster.
class StripeTeam {
  public:
    explicit StripeTeam(int size) : size_(size < 1 ? 1 : size) {
        for (int t = 1; t < size_; ++t) threads_.emplace_back([this, t] { Serve(t); });
    }
    StripeTeam(const StripeTeam &) = delete;
    StripeTeam &operator=(const StripeTeam &) = delete;
    ~StripeTeam() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            leaving_ = true;
        }
        start_.notify_all();
        for (std::thread &t : threads_) t.join();
    }
    int size() const { return size_; }
    // Runs work(t) for every stripe t at once, stripe 0 on this thread, and waits for all.
    void Run(const std::function<void(int)> &work) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_ = &work;
            pending_ = size_ - 1;
            ++round_;
        }
        start_.notify_all();
        work(0);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

  private:
    void Serve(int t) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            start_.wait(lock, [&] { return leaving_ || round_ != seen; });
            if (leaving_) return;
            seen = round_;
            const std::function<void(int)> *work = work_;
            lock.unlock();
            (*work)(t);
            lock.lock();
            if (--pending_ == 0) done_.notify_one();
        }
    }
    const int size_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(int)> *work_ = nullptr;
    uint64_t round_ = 0;
    int pending_ = 0;
    bool leaving_ = false;
};

}  // namespace

uint8_t MinOr(uint8_t lo, uint8_t hi, uint8_t c) {
    unsigned a = lo;
    for (unsigned m = 0x80; m != 0; m >>= 1) {
        // Raising b to the next value with bit m set, bits below cleared, saves c's lower bits
        // from doubling up; take the highest such bit that keeps b in range.
        if ((~a & c & m) != 0) {
            const unsigned t = (a | m) & ~(m - 1);
            if (t <= hi) {
                a = t;
                break;
            }
        }
    }
    return static_cast<uint8_t>(a | c);
}

uint8_t MaxOr(uint8_t lo, uint8_t hi, uint8_t c) {
    unsigned b = hi;
    for (unsigned m = 0x80; m != 0; m >>= 1) {
        // A bit c already has is worth dropping from b for all the bits below it.
        if ((b & c & m) != 0) {
            const unsigned t = (b - m) | (m - 1);
            if (t >= lo) {
                b = t;
                break;
            }
        }
    }
    return static_cast<uint8_t>(b | c);
}

int FadeSettleFrames(uint32_t keep) {
    if (keep == 0) return 1;
    if (keep >= 256) return -1;  // never
    int n = 0;
    for (uint32_t b = 255; b != 0; b = b * keep >> 8) ++n;
    return n;
}

int StillWindow(uint32_t keep) {
    // A byte no frame of the window touches is exact once the fade has taken 255 to 0; bytes
    // touched now and then close a few frames after their last touch. Twice the settling time
    // closed every pixel of music with some noise in the measurements (docs/performance.md).
    return 2 * FadeSettleFrames(keep) + 8;
}

bool DrawStill(const StillJob &job, BlockFeed *feed, uint32_t *frame, StillStats *stats,
               std::string *error) {
    *stats = StillStats{};
    const size_t count = static_cast<size_t>(job.width) * static_cast<size_t>(job.height);
    SampleBlock block{};
    if (job.treatment.clears()) {
        // Every frame starts black: the still is its own frame alone.
        std::memset(frame, 0, count * sizeof *frame);
        if (!feed->Block(job.still, &block, error)) return false;
        job.render(frame, job.width, job.height, job.width, &block);
        stats->drawn = 1;
        return true;
    }
    // Without a fade all of history counts; the full run is then drawing alone, no frame-wide
    // work at all.
    const int64_t window = job.window > 0 ? job.window : StillWindow(job.treatment.keep);
    if (job.treatment.persists() || !job.draws_from_block_alone || job.still < window)
        return FullRun(job, feed, frame, stats, error);

    stats->window = window;
    StripeTeam team(std::max(1, std::min(job.threads, 8)));
    const size_t stripes = static_cast<size_t>(team.size());
    auto stripe_begin = [&](size_t t) { return count * t / stripes; };
    std::vector<uint32_t> scratch(count, 0u), open;
    std::vector<std::vector<Touch>> touches(stripes);
    std::vector<std::vector<uint32_t>> opens(stripes);
    for (int64_t j = 1; j <= window; ++j) {
        if (!feed->Block(job.still - window + j, &block, error)) return false;
        job.render(scratch.data(), job.width, job.height, job.width, &block);
        ++stats->drawn;
        team.Run([&](int t) {
            const size_t from = stripe_begin(static_cast<size_t>(t));
            CollectTouches(scratch.data(), from, stripe_begin(static_cast<size_t>(t) + 1),
                           static_cast<uint32_t>(j), &touches[static_cast<size_t>(t)]);
        });
    }
    const FadePowers fade(job.treatment, window);
    team.Run([&](int t) {
        const auto i = static_cast<size_t>(t);
        SortByPixel(&touches[i], stripe_begin(i + 1));
        CloseBounds(fade, window, touches[i], frame, stripe_begin(i), stripe_begin(i + 1),
                    &opens[i]);
    });
    for (const std::vector<uint32_t> &o : opens) open.insert(open.end(), o.begin(), o.end());
    stats->open_pixels = static_cast<int64_t>(open.size());
    if (open.empty()) return true;

    // The open pixels' own history: the scratch frame is black again, and each call's drawing
    // on the open pixels is read and cleared; elsewhere the scratch may pile up as it likes.
    std::vector<uint32_t> state(open.size(), 0u);
    FrameKeeper keeper(job.treatment);
    for (int64_t k = 0; k <= job.still; ++k) {
        if (!feed->Block(k, &block, error)) return false;
        keeper.Ready(state.data(), 0, static_cast<int>(state.size()), 1);
        job.render(scratch.data(), job.width, job.height, job.width, &block);
        ++stats->drawn;
        for (size_t i = 0; i < open.size(); ++i) {
            state[i] |= scratch[open[i]];
            scratch[open[i]] = 0;
        }
    }
    stats->replayed = job.still + 1;
    for (size_t i = 0; i < open.size(); ++i) frame[open[i]] = state[i];
    return true;
}

}  // namespace corvantile::host
