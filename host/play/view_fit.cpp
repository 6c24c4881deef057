/*
 * Finds the limiting side by comparing cross products in 64 bits, which avoids both fractions and
 * overflow.
 */
#include "host/play/view_fit.h"

#include <cstdint>

namespace corvantile::host::play {

ViewRect FitFrame(int frame_width, int frame_height, int out_width, int out_height) {
    const int64_t fw = frame_width, fh = frame_height, ow = out_width, oh = out_height;
    ViewRect r;
    if (ow * fh <= oh * fw) {
        // The width limits: bars above and below.
        r.width = out_width;
        r.height = static_cast<int>((ow * fh * 2 + fw) / (fw * 2));
    } else {
        // Adding half the divisor rounds to the nearest pixel. 640x480 into 1920x1080 is limited
        // by height: 1440x1080, with x = 240.
        r.height = out_height;
        r.width = static_cast<int>((oh * fw * 2 + fh) / (fh * 2));
    }
    if (r.width < 1) r.width = 1;
    if (r.height < 1) r.height = 1;
    r.x = (out_width - r.width) / 2;
    r.y = (out_height - r.height) / 2;
    return r;
}

}  // namespace corvantile::host::play
