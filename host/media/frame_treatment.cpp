#include "host/media/frame_treatment.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvantile::host {
namespace {

inline uint8_t FadeByte(uint8_t byte, uint16_t keep) {
    return static_cast<uint8_t>(static_cast<uint16_t>(byte * keep) >> 8);
}

// Byte-wise with 16-bit products: this form vectorises into wide multiplies and runs at memory
// speed, where per-pixel mask-and-multiply on 32-bit words takes half as long again.
void FadeBytes(uint8_t *__restrict bytes, size_t count, uint16_t keep) {
    for (size_t i = 0; i < count; ++i) bytes[i] = FadeByte(bytes[i], keep);
}

constexpr int kStretch = 64;  // pixels

// Writes n pixels to memory that is not in the cache: on x86 past the cache, whole lines at a
// time, so nothing is read for them first.
void StreamStretch(uint32_t *to, const uint32_t *from, int n) {
#if defined(__SSE2__)
    int i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(to + i) & 15) != 0; ++i) to[i] = from[i];
    for (; i + 4 <= n; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
    for (; i < n; ++i) to[i] = from[i];
#else
    std::memcpy(to, from, static_cast<size_t>(n) * sizeof *to);
#endif
}

void ClearRows(uint32_t *to, ptrdiff_t pitch, int width, int height) {
    for (int y = 0; y < height; ++y)
        std::memset(to + y * pitch, 0, static_cast<size_t>(width) * sizeof *to);
}

}  // namespace

void TreatFrame(const FrameTreatment &treatment, uint32_t *pixels, size_t count) {
    if (treatment.persists()) return;
    if (treatment.clears()) {
        std::memset(pixels, 0, count * sizeof *pixels);
        return;
    }
    FadeBytes(reinterpret_cast<uint8_t *>(pixels), count * sizeof *pixels,
              static_cast<uint16_t>(treatment.keep));
}

namespace {

// The afterglow loop in place: each lit stretch is faded where it lies; black ones stay as they
// are.
void TreatRowsInPlace(uint32_t *to, ptrdiff_t pitch, int width, int height, uint64_t passes,
                      uint16_t keep) {
    for (int y = 0; y < height; ++y) {
        uint32_t *row = to + y * pitch;
        for (int x = 0; x < width; x += kStretch) {
            const int n = std::min(kStretch, width - x);
            uint32_t lit = 0;
            for (int i = 0; i < n; ++i) lit |= row[x + i];
            if (lit == 0) continue;
            for (uint64_t i = 0; i < passes; ++i)
                FadeBytes(reinterpret_cast<uint8_t *>(row + x), static_cast<size_t>(n) * 4, keep);
        }
    }
}

// The afterglow loop into another frame: each stretch is read into the cache, faded there when
// lit and stored past the cache.
void TreatRowsInto(const uint32_t *from, ptrdiff_t from_pitch, uint32_t *to, ptrdiff_t to_pitch,
                   int width, int height, uint64_t passes, uint16_t keep, bool to_is_black) {
    alignas(64) static constexpr uint32_t kBlack[kStretch] = {};
    for (int y = 0; y < height; ++y) {
        const uint32_t *row = from + y * from_pitch;
        uint32_t *out = to + y * to_pitch;
        for (int x = 0; x < width; x += kStretch) {
            const int n = std::min(kStretch, width - x);
            alignas(64) uint32_t stretch[kStretch];
            uint32_t lit = 0;
            for (int i = 0; i < n; ++i) lit |= stretch[i] = row[x + i];
            if (lit == 0) {
                if (!to_is_black) StreamStretch(out + x, kBlack, n);
                continue;
            }
            for (uint64_t i = 0; i < passes; ++i)
                FadeBytes(reinterpret_cast<uint8_t *>(stretch), static_cast<size_t>(n) * 4, keep);
            StreamStretch(out + x, stretch, n);
        }
    }
#if defined(__SSE2__)
    _mm_sfence();  // the stores past the cache are seen before the frame moves on
#endif
}

}  // namespace

void TreatFrameInPlace(const FrameTreatment &treatment, uint32_t *frame, ptrdiff_t pitch, int width,
                       int height, uint64_t times) {
    // Persisting is the same however often; a fade has taken every byte to black by 256.
    const uint64_t passes = treatment.persists() ? 0 : std::min<uint64_t>(times, 256);
    if (width <= 0 || height <= 0 || passes == 0) return;
    if (treatment.clears()) {
        ClearRows(frame, pitch, width, height);
        return;
    }
    TreatRowsInPlace(frame, pitch, width, height, passes, static_cast<uint16_t>(treatment.keep));
}

void TreatFrameInto(const FrameTreatment &treatment, const uint32_t *from, ptrdiff_t from_pitch,
                    uint32_t *to, ptrdiff_t to_pitch, int width, int height, uint64_t times,
                    bool to_is_black) {
    if (from == to) {
        // A frame handed over black stays black under every treatment.
        if (!to_is_black) TreatFrameInPlace(treatment, to, to_pitch, width, height, times);
        return;
    }
    if (width <= 0 || height <= 0) return;
    const uint64_t passes = treatment.persists() ? 0 : std::min<uint64_t>(times, 256);
    if (passes > 0 && treatment.clears()) {
        if (!to_is_black) ClearRows(to, to_pitch, width, height);
        return;
    }
    TreatRowsInto(from, from_pitch, to, to_pitch, width, height, passes,
                  static_cast<uint16_t>(treatment.keep), to_is_black);
}

void FrameKeeper::Ready(uint32_t *frame, ptrdiff_t pitch, int width, int height, uint64_t passed) {
    ReadyInto(frame, pitch, frame, pitch, width, height, passed, false);
}

void FrameKeeper::ReadyInto(const uint32_t *last, ptrdiff_t last_pitch, uint32_t *to,
                            ptrdiff_t to_pitch, int width, int height, uint64_t passed,
                            bool to_is_black) {
    if (!started_ || last == nullptr) {
        // The first frame starts black and untreated.
        if (!to_is_black) ClearRows(to, to_pitch, width, height);
        started_ = true;
        return;
    }
    TreatFrameInto(treatment_, last, last_pitch, to, to_pitch, width, height, passed, to_is_black);
}

bool ResolveTreatment(const TreatmentRequest &request, PairRule rule,
                      const TreatmentSpelling &spelling, FrameTreatment *treatment,
                      std::string *error) {
    const bool fade = request.fade.has_value();
    if (request.clear && request.persist) {
        *error = rule == PairRule::kRefuseAny
                     ? std::string("choose one of ") + spelling.fade + ", " + spelling.clear +
                           " and " + spelling.persist
                     : std::string("choose one of ") + spelling.clear + " and " + spelling.persist;
        return false;
    }
    if (rule == PairRule::kRefuseAny && fade && (request.clear || request.persist)) {
        *error = std::string("choose one of ") + spelling.fade + ", " + spelling.clear + " and " +
                 spelling.persist;
        return false;
    }
    if (request.clear)
        *treatment = kClearTreatment;
    else if (request.persist)
        *treatment = kPersistTreatment;
    else
        *treatment = fade ? FadeTreatment(*request.fade) : kDefaultTreatment;
    return true;
}

}  // namespace corvantile::host
