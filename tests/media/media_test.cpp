// The host core's media rules and I/O on their own: samples to blocks, frame treatment, the
// streaming audio reader, the demo signal and PNG out.
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/media/audio_source.h"
#include "host/media/demo_signal.h"
#include "host/media/frame_treatment.h"
#include "host/media/png_writer.h"
#include "host/media/sample_blocks.h"

namespace hostkit = corvantile::host;

namespace {

// The rule is sample x 128, rounded to nearest with ties to even, then held to -128..127; NaN
// becomes 0. So 0.5 gives 64, while 1.0 gives 128 and is held at 127.
TEST(SampleToByte, ScalesRoundsAndSaturates) {
    struct Case {
        float in;
        int out;
    } cases[] = {
        {0.0f, 0},        {-0.0f, 0},      {1.0f, 127},         {-1.0f, -128},
        {0.5f, 64},       {-0.5f, -64},    {127.0f / 128, 127}, {126.5f / 128, 126},  // tie: even
        {127.5f / 128, 127},  // would round to 128: saturates instead of wrapping to -128
        {1.5f, 127},      {-7.0f, -128},   {-128.6f / 128, -128}, {0.3f / 128, 0},
        {-0.6f / 128, -1}, {std::numeric_limits<float>::infinity(), 127},
        {-std::numeric_limits<float>::infinity(), -128},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(hostkit::SampleToByte(c.in), c.out) << "sample " << c.in;
    // 16-bit audio as libsndfile hands it over (x / 32768): the nearest step of 256.
    for (int x : {-32768, -32640, -32641, -129, -128, -127, 127, 128, 384, 32511, 32512, 32767}) {
        const int expect = std::min(127, static_cast<int>(std::nearbyint(x / 256.0)));
        EXPECT_EQ(hostkit::SampleToByte(static_cast<float>(x) / 32768.0f), expect) << "x = " << x;
    }
}

TEST(FillSampleBlock, StereoMonoAndMoreChannels) {
    std::vector<float> stereo, mono, five;
    for (int k = 0; k < 512; ++k) {
        // Multiples of 1/128 convert without rounding, so the expected bytes are plain k % 100 and
        // -(k % 77). The differing periods and signs expose swapped channels, and the loud extra
        // channels in `five` would show if they were mixed in.
        const float a = (k % 100) / 128.0f, b = -(k % 77) / 128.0f;
        stereo.insert(stereo.end(), {a, b});
        mono.push_back(a);
        five.insert(five.end(), {a, b, 0.9f, -0.9f, 0.5f});
    }
    SampleBlock s, m, f;
    // The fill makes stale bytes visible: the header has to be written as 0, not left as it was.
    std::memset(&s, 0x55, sizeof s);
    hostkit::FillSampleBlock(stereo.data(), 512, 2, &s);
    hostkit::FillSampleBlock(mono.data(), 512, 1, &m);
    hostkit::FillSampleBlock(five.data(), 512, 5, &f);
    EXPECT_EQ(s.header, 0u);
    for (int k = 0; k < 512; ++k) {
        ASSERT_EQ(s.samples[0][k], k % 100) << k;
        ASSERT_EQ(s.samples[1][k], -(k % 77)) << k;
        ASSERT_EQ(m.samples[0][k], k % 100) << k;  // mono goes to both channels
        ASSERT_EQ(m.samples[1][k], k % 100) << k;
        ASSERT_EQ(f.samples[0][k], s.samples[0][k]) << k;  // the first two of five
        ASSERT_EQ(f.samples[1][k], s.samples[1][k]) << k;
    }
}

TEST(FillSampleBlock, ShortTailIsZeroPadded) {
    std::vector<float> audio(2 * 100, 1.0f);
    SampleBlock b;
    std::memset(&b, 0x55, sizeof b);
    hostkit::FillSampleBlock(audio.data(), 100, 2, &b);
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 512; ++k) ASSERT_EQ(b.samples[j][k], k < 100 ? 127 : 0) << j << "," << k;
    // The block still holds the 127s of the last call, so a call with no frames must clear it. The
    // OR is 0 just when both samples are 0.
    hostkit::FillSampleBlock(audio.data(), 0, 2, &b);
    for (int k = 0; k < 512; ++k) ASSERT_EQ(b.samples[0][k] | b.samples[1][k], 0);
}

// The conversion other hosts call on their own buffers: float or 16-bit, a window that may start
// before the audio or run past its end, mono into both channels.
TEST(BlockFrom, FloatAndS16WindowsOfABuffer) {
    constexpr int64_t kFrames = 700;
    std::vector<float> f_stereo, f_mono;
    std::vector<int16_t> s_stereo, s_mono;
    for (int64_t k = 0; k < kFrames; ++k) {
        // `a` runs from -100 up to 99 and `b` from 60 down to -60. Both are whole byte steps in
        // either format, a / 128 as float and a x 256 as 16-bit, so the two conversions must agree
        // with no rounding involved.
        const int a = static_cast<int>(k % 200) - 100, b = 60 - static_cast<int>(k % 121);
        f_stereo.insert(f_stereo.end(), {a / 128.0f, b / 128.0f});
        f_mono.push_back(a / 128.0f);
        s_stereo.insert(s_stereo.end(), {static_cast<int16_t>(a * 256), static_cast<int16_t>(b * 256)});
        s_mono.push_back(static_cast<int16_t>(a * 256));
    }
    auto left = [](int64_t i) { return i < 0 || i >= kFrames ? 0 : static_cast<int>(i % 200) - 100; };
    auto right = [](int64_t i) { return i < 0 || i >= kFrames ? 0 : 60 - static_cast<int>(i % 121); };
    // The windows sit at the edges of the 700 frames: -3 begins with three zeros, 188 ends exactly
    // at the last frame since 188 + 512 = 700, 189 runs one past it, 699 holds one frame of audio
    // and 700 none.
    for (int64_t first : {int64_t{-3}, int64_t{0}, int64_t{1}, int64_t{188}, int64_t{189}, int64_t{699},
                          int64_t{700}}) {
        SampleBlock fs, fm, ss, sm;
        std::memset(&fs, 0x55, sizeof fs);
        hostkit::BlockFromFloat(f_stereo.data(), kFrames, 2, first, &fs);
        hostkit::BlockFromFloat(f_mono.data(), kFrames, 1, first, &fm);
        hostkit::BlockFromS16(s_stereo.data(), kFrames, 2, first, &ss);
        hostkit::BlockFromS16(s_mono.data(), kFrames, 1, first, &sm);
        EXPECT_EQ(fs.header, 0u);
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(fs.samples[0][k], left(first + k)) << first << "+" << k;
            ASSERT_EQ(fs.samples[1][k], right(first + k)) << first << "+" << k;
            ASSERT_EQ(fm.samples[1][k], left(first + k)) << first << "+" << k;
            ASSERT_EQ(std::memcmp(&ss, &fs, sizeof ss), 0) << first;
            ASSERT_EQ(std::memcmp(&sm, &fm, sizeof sm), 0) << first;
        }
    }
    // 16-bit rounding: the nearest step of 256, ties to even, saturated at 127.
    for (int x : {-32768, -384, -128, 127, 128, 383, 384, 640, 32511, 32512, 32767})
        EXPECT_EQ(hostkit::S16ToByte(static_cast<int16_t>(x)),
                  std::min(127, static_cast<int>(std::nearbyint(x / 256.0))))
            << x;
}

// Hosts handed 16-bit audio (the GStreamer element) get the blocks `render` reads from a 16-bit
// file through libsndfile: every value, in both channels, mono duplicated, the tail zero.
TEST(BlockFromS16, EqualsRenderReadingThe16BitFile) {
    std::vector<int16_t> stereo, left;
    // The counter is an int because an int16_t cannot exceed 32767 and the loop would not end. The
    // right channel is -1 - x and not -x, since 32768 does not fit in 16 bits.
    for (int x = -32768; x <= 32767; ++x) {
        stereo.insert(stereo.end(), {int16_t(x), int16_t(-1 - x)});
        left.push_back(int16_t(x));
    }
    // All 65536 frames would fill 128 blocks exactly; 65436 leave 412 frames in the last block and
    // 100 zeros after them. The values cut from the top of the left channel still occur in the
    // right one.
    const int64_t frames = static_cast<int64_t>(left.size()) - 100;  // a short last block
    char path[] = "/tmp/corvantile-s16-XXXXXX.wav";
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(sf_writef_short(file, stereo.data(), frames), frames);
    sf_close(file);
    hostkit::AudioSource source;
    std::string error;
    ASSERT_TRUE(source.OpenFile(path, &error)) << error;
    for (int64_t first = 0; first < frames; first += 512) {
        SampleBlock want, got, mono;
        ASSERT_TRUE(source.FillBlock(first, &want, &error)) << error;
        // `frames` bounds the window, not the vector's length, so the 100 extra frames still in
        // the buffer must come out as zeros.
        hostkit::BlockFromS16(stereo.data(), frames, 2, first, &got);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "block at " << first;
        hostkit::BlockFromS16(left.data(), frames, 1, first, &mono);
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(mono.samples[0][k], want.samples[0][k]) << first + k;
            ASSERT_EQ(mono.samples[1][k], want.samples[0][k]) << first + k;
        }
    }
    std::remove(path);
}

TEST(TreatFrame, FadeClearAndPersist) {
    const std::vector<uint32_t> start = {0xFFFFFFFFu, 0x00FF8001u, 0x12345678u, 0u, 0x00010203u};
    // In place, and from one frame into another: the same pixels either way.
    auto apply = [&](hostkit::FrameTreatment t) {
        std::vector<uint32_t> f = start;
        hostkit::TreatFrame(t, f.data(), f.size());
        std::vector<uint32_t> into(start.size(), 0xA5A5A5A5u);
        // With a height of 1 there is no second row to step to, so the pitches of 0 do not matter.
        hostkit::TreatFrameInto(t, start.data(), 0, into.data(), 0, static_cast<int>(into.size()),
                                1, 1);
        EXPECT_EQ(into, f) << "TreatFrameInto against TreatFrame";
        return f;
    };
    // The plain form of the fade: four bytes scaled apart and truncated, with no carry between
    // them. At keep 192 a byte of 128 becomes 96 and a byte of 1 becomes 0.
    auto fade_word = [](uint32_t w, uint32_t keep) {
        uint32_t out = 0;
        for (int s = 0; s < 32; s += 8) out |= (((w >> s) & 0xFFu) * keep >> 8) << s;
        return out;
    };
    for (double share : {0.75, 0.5, 0.1, 0.999}) {
        const hostkit::FrameTreatment t = hostkit::FadeTreatment(share);
        // 0.1 x 256 = 25.6 gives 26, and 0.999 rounds up to 256, so that share leaves the pixels
        // unchanged.
        EXPECT_EQ(t.keep, static_cast<uint32_t>(std::lround(share * 256)));
        const std::vector<uint32_t> f = apply(t);
        for (size_t i = 0; i < f.size(); ++i)
            EXPECT_EQ(f[i], fade_word(start[i], t.keep)) << "share " << share << " pixel " << i;
    }
    EXPECT_EQ(apply(hostkit::FadeTreatment(0.75))[0], 0xBFBFBFBFu);  // 255 x 192 / 256 = 191
    EXPECT_EQ(apply(hostkit::FadeTreatment(1.0)), start);
    EXPECT_EQ(apply(hostkit::FadeTreatment(0.0)), std::vector<uint32_t>(start.size(), 0u));
    const hostkit::FrameTreatment clear = hostkit::kClearTreatment,
                                  persist = hostkit::kPersistTreatment;
    EXPECT_EQ(apply(clear), std::vector<uint32_t>(start.size(), 0u));
    EXPECT_EQ(apply(persist), start);
    // A long, odd-sized frame takes the vectorised path and its tail alike.
    std::vector<uint32_t> big(1001);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint32_t>(i * 2654435761u);
    std::vector<uint32_t> faded = big;
    hostkit::TreatFrame(hostkit::FadeTreatment(0.75), faded.data(), faded.size());
    std::vector<uint32_t> into(big.size());
    hostkit::TreatFrameInto(hostkit::FadeTreatment(0.75), big.data(), 0, into.data(), 0,
                            static_cast<int>(into.size()), 1, 1);
    for (size_t i = 0; i < big.size(); ++i) {
        ASSERT_EQ(faded[i], fade_word(big[i], 192)) << i;
        ASSERT_EQ(into[i], faded[i]) << i;
    }
}

TEST(TreatFrame, EveryGlowReachesBlack) {
    uint32_t p = 0x00FFFFFFu;
    int frames = 0;
    // Truncation makes a byte above 0 fall on each pass while keep is under 256, so it cannot
    // stall at 1. At keep 192, 255 goes to 191, 143, 107 and on to 0 after 17 passes. The limit of
    // 100 ends the loop should that stop holding.
    while (p != 0 && frames < 100) {
        hostkit::TreatFrame(hostkit::FadeTreatment(hostkit::kDefaultFade), &p, 1);
        ++frames;
    }
    EXPECT_EQ(p, 0u);
    EXPECT_LT(frames, 30);
}

TEST(WritePng, AFullDeviceIsAnError) {
    FILE *full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    const std::vector<uint32_t> pixels(8 * 6, 0x00FF8000u);
    std::string error;
    // A picture this small can sit in the stdio buffer, where a failed write shows up on the
    // flush. WritePng has to report it before returning, and it leaves the stream open for the
    // caller to close.
    EXPECT_FALSE(hostkit::WritePng(full, pixels.data(), 8, 6, &error));
    EXPECT_FALSE(error.empty());
    std::fclose(full);
}

TEST(AudioSource, StreamedBlocksEqualDirectConversion) {
    const int rate = 8000;
    const int64_t frames = 3 * 8192 + 300;
    std::vector<float> audio(static_cast<size_t>(frames) * 3);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01) * 0.9);
    for (int64_t hop : {1, 100, 511, 512, 513, 3000, 9000, 20000}) {  // 20000: past a second, seeks
        hostkit::AudioSource source;
        source.OpenMemory(audio, 3, rate);
        ASSERT_EQ(source.info().frames, frames);
        std::string error;
        // Starts run up to 700 frames past the end: such a block is silence and still a success.
        for (int64_t first = 0; first < frames + 700; first += hop) {
            SampleBlock got, want;
            ASSERT_TRUE(source.FillBlock(first, &got, &error)) << error;
            // The frames left at `first`, held to 0..512: 100 frames before the end it is 100,
            // past the end 0. The min in the next line keeps the pointer from going beyond the end
            // of the audio.
            const int64_t have = std::max<int64_t>(0, std::min<int64_t>(512, frames - first));
            hostkit::FillSampleBlock(audio.data() + std::min(first, frames) * 3, have, 3, &want);
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "hop " << hop << " at " << first;
            // With hop 1 the walk takes 0 to 2001 one by one, then moves 5001 at a time: 7002,
            // 12003 and so on.
            if (hop == 1 && first > 2000) first += 5000;  // then a long jump
        }
    }
}

TEST(DemoSignal, DeterministicStereoInsideTheDrawableRange) {
    const std::vector<float> a = hostkit::SynthesizeDemo();
    const std::vector<float> b = hostkit::SynthesizeDemo();
    ASSERT_EQ(a.size(), static_cast<size_t>(hostkit::kDemoSeconds * hostkit::kDemoRate) * 2);
    EXPECT_EQ(a, b);
    int low = 0, high = 0;
    bool channels_differ = false;
    for (size_t i = 0; i < a.size(); ++i) {
        const int v = hostkit::SampleToByte(a[i]);
        low = std::min(low, v);
        high = std::max(high, v);
        if (i % 2 == 0 && a[i] != a[i + 1]) channels_differ = true;
    }
    // Loud enough to fill the frame, never into the 3-pixel margin (+-63 is the last sample
    // drawn at any size).
    EXPECT_GE(high, 50);
    EXPECT_LE(-low, 60);
    EXPECT_LE(high, 60);
    EXPECT_TRUE(channels_differ);
}

}  // namespace
