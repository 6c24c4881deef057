// The OBS source's drawing apart from OBS: what its afterglow starts from when the module or the
// frame's shape changes under it.
#include "obs/visual_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using corvantile::obs::Picture;
using corvantile::obs::StreamLook;
using corvantile::obs::VisualStream;

constexpr uint32_t kRate = 48000;

// One second of a loud stereo sweep from the start of a stretch; the frames it draws.
std::vector<std::vector<uint32_t>> Play(VisualStream *stream) {
    std::vector<float> left(kRate), right(kRate);
    for (uint32_t i = 0; i < kRate; ++i) {
        const double t = i / double{kRate};
        left[i] = static_cast<float>(0.9 * std::sin(2 * M_PI * (110 + 400 * t) * t));
        right[i] = static_cast<float>(0.9 * std::cos(2 * M_PI * (170 + 300 * t) * t));
    }
    const float *planes[2] = {left.data(), right.data()};
    std::vector<std::vector<uint32_t>> frames;
    stream->Forget();
    stream->Push(planes, 2, kRate, 0, kRate, {30, 1}, false, [&](const Picture &p) {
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

}  // namespace
