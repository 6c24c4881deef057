// The widget's scaling rule held to a plain reading of it, pixel by pixel, on frames whose every
// pixel differs, at widget sizes that scale up, fit exactly, letterbox either way and scale down.
#include "audacious/widget_scale.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/audacious/scale_reference.h"

namespace {

using corvantile::audacious::FitScaled;
using corvantile::audacious::PaintScaled;
using corvantile::audacious::ScaledView;

struct Case {
    int frame_width, frame_height, widget_width, widget_height;
    ScaledView view;  // step, down, x, y, width, height
};

TEST(WidgetScale, FitsTheLargestWholeStepCentredOrEveryNthPixel) {
    const Case cases[] = {
        {640, 480, 640, 480, {1, false, 0, 0, 640, 480}},        // exactly
        {640, 480, 1280, 960, {2, false, 0, 0, 1280, 960}},      // twice, exactly
        {640, 480, 1919, 1000, {2, false, 319, 20, 1280, 960}},  // bars at the sides and above
        {64, 48, 200, 300, {3, false, 4, 78, 192, 144}},         // the width limits
        {640, 480, 639, 480, {2, true, 159, 120, 320, 240}},     // a pixel short: every 2nd
        {640, 480, 100, 100, {7, true, 4, 15, 92, 69}},          // ceil(640 / 7) = 92
        {7, 5, 3, 3, {3, true, 0, 0, 3, 2}},                     // the last partial step kept
        {640, 480, 1, 1, {640, true, 0, 0, 1, 1}},               // one pixel: the top left
        {640, 480, 0, 300, {1, false, 0, 0, 0, 0}},              // no widget
    };
    for (const Case &c : cases) {
        const ScaledView v =
            FitScaled(c.frame_width, c.frame_height, c.widget_width, c.widget_height);
        SCOPED_TRACE(testing::Message() << c.frame_width << "x" << c.frame_height << " in "
                                        << c.widget_width << "x" << c.widget_height);
        if (c.view.width > 0) {
            EXPECT_EQ(v.step, c.view.step);
            EXPECT_EQ(v.down, c.view.down);
        }
        EXPECT_EQ(v.x, c.view.x);
        EXPECT_EQ(v.y, c.view.y);
        EXPECT_EQ(v.width, c.view.width);
        EXPECT_EQ(v.height, c.view.height);
    }
}

TEST(WidgetScale, PaintsEachWidgetPixelAsTheRuleSays) {
    const int sizes[][4] = {{13, 7, 13, 7},  {13, 7, 40, 30}, {13, 7, 27, 100},
                            {13, 7, 9, 100}, {13, 7, 6, 3},   {64, 48, 17, 5}};
    for (const auto &s : sizes) {
        std::vector<uint32_t> frame(static_cast<size_t>(s[0]) * s[1]);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = 0x01000000u | static_cast<uint32_t>(i + 1);
        const size_t stride = static_cast<size_t>(s[2]) + 3;  // rows wider than the widget
        std::vector<uint32_t> out(stride * s[3], 0xdeadbeefu);
        PaintScaled(frame.data(), s[0], s[1], out.data(), s[2], s[3], stride);
        const std::vector<uint32_t> want = ReferenceScale(frame, s[0], s[1], s[2], s[3]);
        for (int y = 0; y < s[3]; ++y)
            for (int x = 0; x < s[2]; ++x)
                ASSERT_EQ(out[y * stride + x], want[static_cast<size_t>(y) * s[2] + x])
                    << s[0] << "x" << s[1] << " in " << s[2] << "x" << s[3] << " at " << x << ","
                    << y;
        for (int y = 0; y < s[3]; ++y)
            for (size_t x = s[2]; x < stride; ++x)
                ASSERT_EQ(out[y * stride + x], 0xdeadbeefu) << "wrote past the widget's row";
    }
}

}  // namespace
