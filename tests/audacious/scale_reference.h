// The widget's rule read plainly, for the tests: of a frame in a widget, each widget pixel is the
// frame pixel it falls on when the frame is scaled up by the largest whole step that fits and
// centred (rounding the margins down), or, when the widget is narrower or lower than the frame,
// the frame's pixel (x n, y n) for the smallest n at which the sampled frame fits; black
// elsewhere.
#ifndef CORVANTILE_TESTS_AUDACIOUS_SCALE_REFERENCE_H
#define CORVANTILE_TESTS_AUDACIOUS_SCALE_REFERENCE_H

#include <cstdint>
#include <vector>

inline std::vector<uint32_t> ReferenceScale(const std::vector<uint32_t> &frame, int fw, int fh,
                                            int ww, int wh) {
    std::vector<uint32_t> out(static_cast<size_t>(ww) * wh, 0u);
    bool up = false;
    int n = 1;
    for (int step = 1; fw * step <= ww && fh * step <= wh; ++step) up = true, n = step;
    if (!up)
        while ((fw + n - 1) / n > ww || (fh + n - 1) / n > wh) ++n;
    const int pw = up ? fw * n : (fw + n - 1) / n;
    const int ph = up ? fh * n : (fh + n - 1) / n;
    const int x0 = (ww - pw) / 2, y0 = (wh - ph) / 2;
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const int fx = up ? x / n : x * n, fy = up ? y / n : y * n;
            out[static_cast<size_t>(y0 + y) * ww + x0 + x] =
                frame[static_cast<size_t>(fy) * fw + fx];
        }
    return out;
}

#endif  // CORVANTILE_TESTS_AUDACIOUS_SCALE_REFERENCE_H
