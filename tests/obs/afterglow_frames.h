// What the Corvantile source hands OBS once the watched source's audio stops coming: frames of
// the afterglow alone, each the frame before it with the host core's treatment applied once for
// every video frame its stamp is past that frame's.
#ifndef CORVANTILE_TESTS_OBS_AFTERGLOW_FRAMES_H
#define CORVANTILE_TESTS_OBS_AFTERGLOW_FRAMES_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/media/frame_treatment.h"
#include "tests/obs/obs_harness_files.h"

namespace corvantile::obs_test {

// The first of `frames` from `from` on stamped at or after `end` (where a stretch's audio ends:
// the frames before it are drawn from its audio), or frames.size().
inline size_t FirstStampedFrom(const std::vector<Frame> &frames, size_t from, uint64_t end) {
    while (from < frames.size() && frames[from].timestamp < end) ++from;
    return from;
}

// The frames the afterglow makes of `last` (the last frame drawn, opaque, stamped `stamp`) at the
// stamps of `glow`, at `fps` frames a second. A stamp that is not a whole number of video frames
// past the one before fails the test.
inline std::vector<std::vector<uint32_t>> AfterglowOf(const std::vector<uint32_t> &last,
                                                      uint64_t stamp,
                                                      const std::vector<Frame> &glow,
                                                      host::FrameTreatment treatment, int fps,
                                                      int width, int height) {
    std::vector<std::vector<uint32_t>> frames;
    frames.reserve(glow.size());  // `before` points into it
    int64_t k = 0;
    const std::vector<uint32_t> *before = &last;
    for (const Frame &f : glow) {
        const auto frame = static_cast<int64_t>(
            std::llround(static_cast<double>(f.timestamp - stamp) * fps / 1e9));
        if (frame <= k || f.timestamp != stamp + static_cast<uint64_t>(frame) * 1'000'000'000u /
                                                     static_cast<uint64_t>(fps)) {
            ADD_FAILURE() << "afterglow frame " << frames.size() << " is stamped "
                          << f.timestamp - stamp << " ns after the last frame drawn, not a video "
                          << "frame past the one before";
            break;
        }
        frames.emplace_back(before->size());
        host::TreatFrameInto(treatment, before->data(), width, frames.back().data(), width, width,
                             height, static_cast<uint64_t>(frame - k));
        k = frame;
        before = &frames.back();
    }
    return frames;
}

// Each of `glow` is the afterglow of the frame before it, the first of `last`'s.
inline void ExpectAfterglow(const Frame &last, const std::vector<Frame> &glow,
                            host::FrameTreatment treatment, int fps) {
    const auto want = AfterglowOf(last.pixels, last.timestamp, glow, treatment, fps,
                                  static_cast<int>(last.width), static_cast<int>(last.height));
    ASSERT_EQ(want.size(), glow.size());
    for (size_t i = 0; i < glow.size(); ++i)
        ASSERT_TRUE(glow[i].pixels == want[i])
            << "afterglow frame " << i << " is not the afterglow of the frame before it";
}

// Where `pieces` (one stretch, at `rate`) end: the last one's timestamp and length.
inline uint64_t EndOf(const std::vector<Piece> &pieces, int rate) {
    const Piece &last = pieces.back();
    return last.timestamp + uint64_t{last.frames} * 1'000'000'000u / static_cast<uint64_t>(rate);
}

inline bool AllBlack(const std::vector<uint32_t> &pixels) {
    for (uint32_t p : pixels)
        if ((p & 0xffffffu) != 0) return false;
    return true;
}

}  // namespace corvantile::obs_test

#endif  // CORVANTILE_TESTS_OBS_AFTERGLOW_FRAMES_H
