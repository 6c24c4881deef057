// The `s` key: the frame shown, as a PNG through the same writer as render, under a numbered
// name that never replaces a file: STEM-0001.png, STEM-0002.png, ... the first one free. Each
// name is created with O_EXCL, so a file, a folder or a symbolic link already there (even one
// appearing between two tries) is stepped over, never written through.
#ifndef CORVANTILE_HOST_PLAY_FRAME_SAVER_H
#define CORVANTILE_HOST_PLAY_FRAME_SAVER_H

#include <cstdint>
#include <string>

namespace corvantile::host::play {

inline constexpr int kMaxSavedFrames = 9999;

// Writes the frame as `dir`/`stem`-NNNN.png (dir "" is the current folder) and puts the name in
// *path. On failure returns false with a one-line reason and leaves no file behind.
bool SaveNumberedPng(const std::string &dir, const std::string &stem, const uint32_t *pixels,
                     int width, int height, std::string *path, std::string *error);

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_FRAME_SAVER_H
