// The files obs_harness writes and the OBS tests read: little-endian records, one after another.
//   a piece of audio: u64 timestamp (ns), u32 frames, u32 channels, frames x channels floats
//                     (interleaved)
//   a frame:          u64 timestamp (ns), u32 width, u32 height, u32 format (OBS's video_format),
//                     width x height 32-bit words, rows packed
#ifndef CORVANTILE_TESTS_OBS_HARNESS_FILES_H
#define CORVANTILE_TESTS_OBS_HARNESS_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corvantile::obs_test {

// Saves and reloads timestamped audio pieces and video frames as flat binary files. The writers
// put out each header field by field, then the payload; the readers take the fields in the same
// order and derive the payload's length from them. Nothing marks a record's start, so a payload
// that disagrees with its header shifts all that follows. Both sides use the machine's own byte
// order.
struct Piece {
    uint64_t timestamp = 0;
    uint32_t frames = 0;
    uint32_t channels = 0;
    std::vector<float> samples;
};

struct Frame {
    uint64_t timestamp = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    std::vector<uint32_t> pixels;
};

namespace detail {
// Takes single fields, not whole structs, so no padding reaches the file: a frame's header is 8 +
// 4 + 4 + 4 = 20 bytes.
template <typename T>
bool Put(FILE *f, const T &v) {
    return std::fwrite(&v, sizeof v, 1, f) == 1;
}
template <typename T>
bool Get(FILE *f, T *v) {
    return std::fread(v, sizeof *v, 1, f) == 1;
}
}  // namespace detail

// After the first failed write, `ok` short-circuits the remaining pieces.
inline bool WritePieces(const std::string &path, const std::vector<Piece> &pieces) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = true;
    for (const Piece &p : pieces)
        ok = ok && detail::Put(f, p.timestamp) && detail::Put(f, p.frames) &&
             detail::Put(f, p.channels) &&
             std::fwrite(p.samples.data(), sizeof(float), p.samples.size(), f) == p.samples.size();
    // Closing comes first so that it happens even after a failure; it also flushes, so a full disk
    // may show only here.
    return std::fclose(f) == 0 && ok;
}

inline bool WriteFrames(const std::string &path, const std::vector<Frame> &frames) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = true;
    for (const Frame &p : frames)
        ok = ok && detail::Put(f, p.timestamp) && detail::Put(f, p.width) &&
             detail::Put(f, p.height) && detail::Put(f, p.format) &&
             std::fwrite(p.pixels.data(), 4, p.pixels.size(), f) == p.pixels.size();
    return std::fclose(f) == 0 && ok;
}

// A file that can't be opened gives an empty list, just like an empty file.
inline std::vector<Piece> ReadPieces(const std::string &path) {
    std::vector<Piece> pieces;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return pieces;
    Piece p;
    while (detail::Get(f, &p.timestamp) && detail::Get(f, &p.frames) &&
           detail::Get(f, &p.channels)) {
        // Widened before multiplying, since a 32-bit product could wrap.
        p.samples.resize(static_cast<size_t>(p.frames) * p.channels);
        if (std::fread(p.samples.data(), sizeof(float), p.samples.size(), f) != p.samples.size())
            break;
        pieces.push_back(p);
    }
    std::fclose(f);
    return pieces;
}

inline std::vector<Frame> ReadFrames(const std::string &path) {
    std::vector<Frame> frames;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return frames;
    Frame p;
    while (detail::Get(f, &p.timestamp) && detail::Get(f, &p.width) && detail::Get(f, &p.height) &&
           detail::Get(f, &p.format)) {
        p.pixels.resize(static_cast<size_t>(p.width) * p.height);
        // A record cut short is dropped, and the whole ones before it are kept.
        if (std::fread(p.pixels.data(), 4, p.pixels.size(), f) != p.pixels.size()) break;
        frames.push_back(p);
    }
    std::fclose(f);
    return frames;
}

}  // namespace corvantile::obs_test

#endif  // CORVANTILE_TESTS_OBS_HARNESS_FILES_H
