// The OBS source's drawing apart from OBS: what its afterglow starts from when the module or the
// frame's shape changes under it, and what it draws when the audio stops coming.
#include "obs/visual_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "host/media/frame_treatment.h"

namespace {

using corvantile::host::FrameTreatment;
using corvantile::obs::kStarveNs;
using corvantile::obs::Picture;
using corvantile::obs::PictureSink;
using corvantile::obs::StreamLook;
using corvantile::obs::VisualStream;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFps = 30;
constexpr uint32_t kPiece = kRate / 100;  // 10 ms
constexpr uint64_t kPieceNs = 10'000'000;
constexpr uint64_t kSecond = 1'000'000'000;

// A loud stereo sweep, `frames` long.
struct Sweep {
    std::vector<float> left, right;
    explicit Sweep(uint32_t frames) : left(frames), right(frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            const double t = i / double{kRate};
            left[i] = static_cast<float>(0.9 * std::sin(2 * M_PI * (110 + 400 * t) * t));
            right[i] = static_cast<float>(0.9 * std::cos(2 * M_PI * (170 + 300 * t) * t));
        }
    }
};

// One second of the sweep from the start of a stretch; the frames it draws.
std::vector<std::vector<uint32_t>> Play(VisualStream *stream) {
    const Sweep sweep(kRate);
    const float *planes[2] = {sweep.left.data(), sweep.right.data()};
    std::vector<std::vector<uint32_t>> frames;
    stream->Forget();
    stream->Push(planes, 2, kRate, 0, kRate, {kFps, 1}, false, 0, [&](const Picture &p) {
        frames.emplace_back(p.pixels, p.pixels + static_cast<size_t>(p.width) * p.height);
    });
    return frames;
}

// The first frame after another module, or another shape of the same number of pixels, is drawn
// on black, as the first frame ever was: not on the afterglow of what came before.
TEST(VisualStream, AnotherModuleOrShapeStartsTheAfterglowOver) {
    VisualStream stream;
    std::string error;
    ASSERT_TRUE(stream.Load(CORVANTILE_MODULE_PATH, &error)) << error;
    StreamLook look;
    look.width = 96;
    look.height = 64;
    stream.SetLook(look);
    const auto first = Play(&stream);
    ASSERT_GT(first.size(), 20u);
    EXPECT_NE(Play(&stream).front(), first.front()) << "the afterglow goes on within one module";

    ASSERT_TRUE(stream.Load(CORVANTILE_MODULE_PATH, &error)) << error;
    EXPECT_EQ(Play(&stream).front(), first.front()) << "another module";

    std::swap(look.width, look.height);
    stream.SetLook(look);
    const auto turned = Play(&stream);
    std::swap(look.width, look.height);
    stream.SetLook(look);
    EXPECT_EQ(Play(&stream).front(), first.front()) << "another shape of as many pixels";
    EXPECT_NE(turned.front(), first.front());
}

// --- the audio stops coming -------------------------------------------------------------------

struct Shot {
    std::vector<uint32_t> pixels;
    uint64_t stamp;
    bool operator==(const Shot &o) const { return pixels == o.pixels && stamp == o.stamp; }
};

PictureSink Into(std::vector<Shot> *shots) {
    return [shots](const Picture &p) {
        shots->push_back(
            {std::vector<uint32_t>(p.pixels, p.pixels + static_cast<size_t>(p.width) * p.height),
             p.timestamp});
    };
}

// `pieces` pieces of 10 ms of the sweep from its frame `from`, as a live source pushes them:
// piece j stamped `timestamp` + j x 10 ms and arriving at `wall` + j x 10 ms. The wall time of
// the last one.
uint64_t Feed(VisualStream *stream, const Sweep &sweep, uint32_t from, uint32_t pieces,
              uint64_t timestamp, uint64_t wall, std::vector<Shot> *shots) {
    for (uint32_t j = 0; j < pieces; ++j) {
        const size_t at = from + size_t{j} * kPiece;
        const float *planes[2] = {sweep.left.data() + at, sweep.right.data() + at};
        stream->Push(planes, 2, kPiece, timestamp + j * kPieceNs, kRate, {kFps, 1}, false,
                     wall + j * kPieceNs, Into(shots));
    }
    return wall + (pieces - 1) * kPieceNs;
}

VisualStream *Loaded(VisualStream *stream, const StreamLook &look) {
    std::string error;
    EXPECT_TRUE(stream->Load(CORVANTILE_MODULE_PATH, &error)) << error;
    stream->SetLook(look);
    return stream;
}

bool Black(const std::vector<uint32_t> &pixels) {
    return std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0; });
}

// The video frame a stamp stands for, counted from `from`, when it is one.
bool FrameOf(uint64_t stamp, uint64_t from, int64_t *k) {
    *k = static_cast<int64_t>(std::llround(static_cast<double>(stamp - from) * kFps / kSecond));
    return stamp == from + static_cast<uint64_t>(*k) * kSecond / kFps;
}

enum class Glow { kFades, kClears, kHolds };

struct StarveCase {
    const char *name;
    FrameTreatment treatment;
    Glow glow;
    uint32_t pieces;  // of audio before the starve
    bool drained;     // whether its last frame starts before its end but its block runs past it
    bool contiguous;  // the audio resumes where its timestamps left off (else at the wall's time)
};

void PrintTo(const StarveCase &c, std::ostream *os) {
    *os << c.name;
}

class Starving : public ::testing::TestWithParam<StarveCase> {};

// Drawn frames, then no audio: nothing until the starve time, then the stretch's last frames as
// a drain draws them, then at every tick the last frame with the host's afterglow applied once
// for every video frame its stamp is past the one before, stamped at the pace the audio had.
// The audio then resumes: a new stretch, drawn as from the start of one.
TEST_P(Starving, TheAfterglowGoesOnAloneUntilTheAudioResumes) {
    const StarveCase &c = GetParam();
    StreamLook look;
    look.width = 96;
    look.height = 64;
    look.treatment = c.treatment;
    const Sweep sweep(3 * kRate);
    const uint64_t start = 7 * kSecond;  // the audio's timestamps run 2 s behind the wall
    VisualStream stream, twin;
    std::vector<Shot> played, drained;
    const uint64_t heard =
        Feed(Loaded(&stream, look), sweep, 0, c.pieces, start, start + 2 * kSecond, &played);
    Feed(Loaded(&twin, look), sweep, 0, c.pieces, start, start + 2 * kSecond, &drained);
    drained.clear();
    twin.Drain(Into(&drained));
    ASSERT_FALSE(played.empty());
    ASSERT_EQ(drained.size(), c.drained ? 1u : 0u);
    const uint64_t end = start + c.pieces * kPieceNs;

    std::vector<Shot> shots;
    stream.Tick(heard + kStarveNs - 1, {kFps, 1}, Into(&shots));
    ASSERT_TRUE(shots.empty()) << "a frame before the starve time";
    // Ticks a video frame apart, give or take, and once a long way apart (OBS lagging).
    std::vector<uint64_t> ticked;
    for (uint64_t t = heard + kStarveNs, j = 0; t < heard + 3 * kSecond; ++j) {
        const size_t before = shots.size();
        stream.Tick(t, {kFps, 1}, Into(&shots));
        ticked.resize(shots.size(), t);
        if (j == 0)
            ASSERT_EQ(shots.size(), drained.size() + 1) << "at the starve time";
        else
            ASSERT_LE(shots.size() - before, 1u) << "at tick " << j;
        t += j == 20 ? 400'000'000 : 33'000'000 + j % 3 * 400'000;
    }
    ASSERT_GE(shots.size(), drained.size() + 60);
    EXPECT_TRUE(stream.starving());
    ASSERT_TRUE(std::equal(drained.begin(), drained.end(), shots.begin()))
        << "the stretch's last frames, as a drain draws them";

    const Shot &last = drained.empty() ? played.back() : drained.back();
    const std::vector<Shot> glow(shots.begin() + static_cast<std::ptrdiff_t>(drained.size()),
                                 shots.end());
    const std::vector<uint64_t> at(ticked.begin() + static_cast<std::ptrdiff_t>(drained.size()),
                                   ticked.end());
    int64_t k = 0;
    const Shot *before = &last;
    for (size_t i = 0; i < glow.size(); ++i) {
        SCOPED_TRACE("afterglow frame " + std::to_string(i));
        int64_t frame = 0;
        ASSERT_TRUE(FrameOf(glow[i].stamp, last.stamp, &frame)) << "not a video frame's stamp";
        ASSERT_GT(frame, k);
        // The audio's time at the tick, had it gone on: the frame is the last one due by then.
        const uint64_t now = end + (at[i] - heard);
        ASSERT_LE(glow[i].stamp, now);
        ASSERT_LT(now - glow[i].stamp, kSecond / kFps + 1);
        std::vector<uint32_t> want(before->pixels.size());
        corvantile::host::TreatFrameInto(c.treatment, before->pixels.data(), look.width,
                                         want.data(), look.width, look.width, look.height,
                                         static_cast<uint64_t>(frame - k));
        ASSERT_TRUE(glow[i].pixels == want) << "not the afterglow of the frame before";
        k = frame;
        before = &glow[i];
    }
    switch (c.glow) {
        case Glow::kFades:
            EXPECT_NE(glow.front().pixels, last.pixels);
            EXPECT_FALSE(Black(glow.front().pixels));
            EXPECT_TRUE(Black(glow.back().pixels));
            break;
        case Glow::kClears: EXPECT_TRUE(Black(glow.front().pixels)); break;
        case Glow::kHolds: EXPECT_EQ(glow.back().pixels, last.pixels); break;
    }

    // The audio resumes: its frames are those of a new stretch from its first piece, drawn on
    // the afterglow as it stands, here black (so as on a stream of its own) or held (so as on
    // the twin, which went through the gap with no starve).
    const uint64_t wall = heard + 3 * kSecond;
    const uint64_t timestamp = c.contiguous ? end : wall - 2 * kSecond;
    const uint32_t from = c.pieces * kPiece;
    std::vector<Shot> resumed, want;
    const uint64_t heard_again = Feed(&stream, sweep, from, 50, timestamp, wall, &resumed);
    VisualStream fresh;
    Feed(c.glow == Glow::kHolds ? &twin : Loaded(&fresh, look), sweep, from, 50, timestamp, wall,
         &want);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(resumed == want) << "the resumed audio's frames";
    EXPECT_FALSE(stream.starving());
    // And the starve is over: the next one waits for the starve time again, and goes on from
    // where the resumed audio ended.
    stream.Tick(heard_again + kStarveNs - 1, {kFps, 1}, Into(&resumed));
    ASSERT_EQ(resumed.size(), want.size());
    stream.Tick(heard_again + kStarveNs, {kFps, 1}, Into(&resumed));
    ASSERT_EQ(resumed.size(), want.size() + 1);
    const uint64_t now = timestamp + 50 * kPieceNs + kStarveNs;
    EXPECT_LE(resumed.back().stamp, now);
    EXPECT_LT(now - resumed.back().stamp, kSecond / kFps + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Afterglows, Starving,
    ::testing::Values(
        StarveCase{"fade", corvantile::host::kDefaultTreatment, Glow::kFades, 47, true, false},
        StarveCase{"clear", corvantile::host::kClearTreatment, Glow::kClears, 50, false, true},
        StarveCase{"persist", corvantile::host::kPersistTreatment, Glow::kHolds, 44, true, false}),
    [](const ::testing::TestParamInfo<StarveCase> &info) { return std::string(info.param.name); });

// Nothing is drawn on before a frame of this module and size: no frames from a stream that drew
// none, nor after another module or another size, which start the afterglow over.
TEST(VisualStream, AStarveDrawsOnlyOnAFrameOfThisModuleAndSize) {
    StreamLook look;
    look.width = 96;
    look.height = 64;
    const Sweep sweep(kRate);
    std::vector<Shot> shots;
    VisualStream stream;
    Loaded(&stream, look)->Tick(10 * kSecond, {kFps, 1}, Into(&shots));
    EXPECT_TRUE(shots.empty()) << "nothing drawn yet";

    look.width = 48;
    for (int reset = 0; reset < 2; ++reset) {
        SCOPED_TRACE(reset == 0 ? "another size" : "another module");
        const uint64_t heard = Feed(&stream, sweep, 0, 20, 0, kSecond, &shots);
        ASSERT_FALSE(shots.empty());
        if (reset == 0)
            stream.SetLook(look);
        else
            Loaded(&stream, look);
        shots.clear();
        stream.Tick(heard + kStarveNs, {kFps, 1}, Into(&shots));
        EXPECT_TRUE(shots.empty());
    }
}

}  // namespace
