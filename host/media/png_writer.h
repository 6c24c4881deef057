// Frames as PNG pictures through libpng: 8-bit RGB, the pixels' top byte dropped.
#ifndef CORVANTILE_HOST_PNG_WRITER_H
#define CORVANTILE_HOST_PNG_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace corvantile::host {

// Writes width x height pixels (0x00RRGGBB words, rows `width` apart) to an open file. On
// failure returns false with a one-line reason; the file's contents are then unspecified.
bool WritePng(FILE *file, const uint32_t *pixels, int width, int height, std::string *error);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_PNG_WRITER_H
