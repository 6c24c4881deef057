// The picture clock of the VLC module: which frames each picture draws, when it is dated, and
// when the count restarts. Samples carry their own frame number so a block taken from the wrong
// place shows.
#include "vlc/picture_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/media/sample_blocks.h"

namespace {

using corvantile::host::kBlockFrames;
using corvantile::vlc::FrameDate;
using corvantile::vlc::kMaxBacklogSeconds;
using corvantile::vlc::kResyncTolerance;
using corvantile::vlc::PictureClock;
using corvantile::vlc::PictureFirstFrame;

TEST(PicturePosition, FirstFrameAndDateFollowTheRule) {
    struct Case {
        int64_t k;
        int rate;
        int fps;
        int64_t first;  // floor(k x rate / fps)
        int64_t date;   // of that frame, from origin 1000: 1000 + floor(first x 1e6 / rate)
    };
    const Case cases[] = {
        {0, 44100, 30, 0, 1000},
        {1, 44100, 30, 1470, 1000 + 33333},
        {3, 44100, 30, 4410, 1000 + 100000},
        {2, 22050, 24, 1837, 1000 + 83310},  // 918.75 frames a picture: floor after the product
        {7, 22050, 24, 6431, 1000 + 291655},
        {1, 8000, 1000, 8, 1000 + 1000},
        {108000, 48000, 30, 172800000, 1000 + 3600000000},  // an hour in
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "picture " << c.k << " at " << c.rate << " Hz, " << c.fps << " fps");
        EXPECT_EQ(PictureFirstFrame(c.k, c.rate, c.fps), c.first);
        EXPECT_EQ(FrameDate(1000, c.first, c.rate), c.date);
    }
}

// Frame f of channel c holds a float whose byte is (f + 37 c) mod 200 - 100.
float Sample(int64_t f, int c) {
    return static_cast<float>((f + 37 * static_cast<int64_t>(c)) % 200 - 100) / 128.0f;
}
std::vector<float> Frames(int64_t from, int64_t count, int channels) {
    std::vector<float> v;
    for (int64_t f = from; f < from + count; ++f)
        for (int c = 0; c < channels; ++c) v.push_back(Sample(f, c));
    return v;
}

// Appends [from, from + count) of the stream with the date the count gives them.
void Feed(PictureClock *clock, int64_t from, int64_t count, int channels, int rate, int64_t origin,
          bool discontinuity = false) {
    const std::vector<float> v = Frames(from, count, channels);
    clock->Append(v.data(), count, FrameDate(origin, from, rate), discontinuity);
}

struct Picture {
    SampleBlock block;
    int64_t date;
};
std::vector<Picture> Drain(PictureClock *clock) {
    std::vector<Picture> out;
    Picture p{};
    while (clock->Next(&p.block, &p.date)) out.push_back(p);
    return out;
}

// Picture k of a stream that started at frame `start` draws frames start + first(k) on, where
// channel 1 is channel `right` of the stream.
void ExpectPicture(const Picture &p, int64_t k, int64_t start, int rate, int fps, int right,
                   int64_t origin) {
    const int64_t first = PictureFirstFrame(k, rate, fps);
    EXPECT_EQ(p.date, FrameDate(origin, first, rate)) << "picture " << k;
    for (int n = 0; n < kBlockFrames; ++n) {
        ASSERT_EQ(p.block.samples[0][n],
                  corvantile::host::SampleToByte(Sample(start + first + n, 0)))
            << "picture " << k << ", channel 0, sample " << n;
        ASSERT_EQ(p.block.samples[1][n],
                  corvantile::host::SampleToByte(Sample(start + first + n, right)))
            << "picture " << k << ", channel 1, sample " << n;
    }
}

TEST(PictureClock, EachPictureDrawsItsFramesOnceTheyHaveArrived) {
    struct Case {
        const char *name;
        int rate;
        int fps;
        int channels;
        int right;  // the stream's channel drawn as channel 1
        int block;  // frames per appended block
    };
    const Case cases[] = {
        {"stereo", 44100, 30, 2, 1, 1024},
        {"mono doubled", 22050, 24, 1, 0, 300},
        {"first two of six", 48000, 25, 6, 1, 4096},
        {"blocks shorter than a picture's window", 8000, 50, 2, 1, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PictureClock clock(c.rate, c.fps, c.channels);
        const int64_t origin = 5000000;
        const int64_t total = c.rate;  // one second
        std::vector<Picture> got;
        for (int64_t from = 0; from < total; from += c.block) {
            const int64_t n = std::min<int64_t>(c.block, total - from);
            Feed(&clock, from, n, c.channels, c.rate, origin);
            // Never a picture whose frames have not all come.
            for (const Picture &p : Drain(&clock)) {
                const int64_t k = static_cast<int64_t>(got.size());
                EXPECT_LE(PictureFirstFrame(k, c.rate, c.fps) + kBlockFrames, from + n)
                    << "picture " << k;
                got.push_back(p);
            }
        }
        int64_t expected = 0;
        while (PictureFirstFrame(expected, c.rate, c.fps) + kBlockFrames <= total) ++expected;
        ASSERT_EQ(static_cast<int64_t>(got.size()), expected);
        for (size_t k = 0; k < got.size(); ++k)
            ExpectPicture(got[k], static_cast<int64_t>(k), 0, c.rate, c.fps, c.right, origin);
    }
}

TEST(PictureClock, ABlockThatDoesNotContinueTheStreamRestartsTheCount) {
    const int rate = 8000, fps = 10;  // 800 frames a picture
    struct Case {
        const char *name;
        int64_t date_shift;  // the second block's date against where the count puts it
        bool flag;           // marked as a discontinuity
        bool restarts;
    };
    const Case cases[] = {
        {"continues", 0, false, false},
        {"jitter within the tolerance", kResyncTolerance, false, false},
        {"jitter the other way", -kResyncTolerance, false, false},
        {"a gap beyond it", kResyncTolerance + 1, false, true},
        {"a jump back (seek)", -kResyncTolerance - 1, false, true},
        {"marked discontinuous", 0, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PictureClock clock(rate, fps, 2);
        const int64_t origin = 1000000;
        Feed(&clock, 0, 1000, 2, rate, origin);  // picture 0 only
        ASSERT_EQ(Drain(&clock).size(), 1u);
        // The second block: frames 1000 to 3999 of the signal.
        const std::vector<float> v = Frames(1000, 3000, 2);
        const int64_t date = FrameDate(origin, 1000, rate) + c.date_shift;
        clock.Append(v.data(), 3000, date, c.flag);
        const std::vector<Picture> got = Drain(&clock);
        if (c.restarts) {
            // Pictures 0 to 3 of a new count from frame 1000, dated from the block.
            ASSERT_EQ(got.size(), 4u);
            for (size_t k = 0; k < got.size(); ++k)
                ExpectPicture(got[k], static_cast<int64_t>(k), 1000, rate, fps, 1, date);
        } else {
            // Pictures 1 to 4 of the first count, dated from its origin.
            ASSERT_EQ(got.size(), 4u);
            for (size_t k = 0; k < got.size(); ++k)
                ExpectPicture(got[k], static_cast<int64_t>(k) + 1, 0, rate, fps, 1, origin);
        }
    }
}

TEST(PictureClock, ResetForgetsTheAudioAndTheNextBlockStartsAgain) {
    const int rate = 8000, fps = 10;
    PictureClock clock(rate, fps, 2);
    Feed(&clock, 0, 700, 2, rate, 0);  // not yet enough for picture 1
    ASSERT_EQ(Drain(&clock).size(), 1u);
    clock.Reset();
    Picture p{};
    EXPECT_FALSE(clock.Next(&p.block, &p.date));
    // Continuing dates, yet after a reset the block is picture 0 of a new count.
    Feed(&clock, 700, 600, 2, rate, 0);
    const std::vector<Picture> got = Drain(&clock);
    ASSERT_EQ(got.size(), 1u);
    ExpectPicture(got[0], 0, 700, rate, fps, 1, FrameDate(0, 700, rate));
}

TEST(PictureClock, AudioPilingUpBeyondTheBacklogDropsTheOldestPictures) {
    const int rate = 8000, fps = 10;
    PictureClock clock(rate, fps, 1);
    const int64_t total = (kMaxBacklogSeconds + 2) * rate;
    for (int64_t from = 0; from < total; from += 1000) Feed(&clock, from, 1000, 1, rate, 0);
    const std::vector<Picture> got = Drain(&clock);
    // Only the last kMaxBacklogSeconds of audio is left to draw, from picture 20 on.
    const int64_t first = 2 * static_cast<int64_t>(fps);
    ASSERT_EQ(static_cast<int64_t>(got.size()), kMaxBacklogSeconds * fps);
    for (size_t i = 0; i < got.size(); i += 17)
        ExpectPicture(got[i], first + static_cast<int64_t>(i), 0, rate, fps, 0, 0);
}

}  // namespace
