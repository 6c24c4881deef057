#include "host/media/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace corvantile::host {
namespace {

struct PngError {
    std::string message;
};

void OnError(png_structp png, png_const_charp message) {
    static_cast<PngError *>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Everything that must survive the longjmp lives outside the function that calls setjmp.
bool WriteRows(png_structp png, png_infop info, FILE *file, png_bytepp rows, int width,
               int height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Mostly black frames compress well even at a fast level.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    // A pixel word in memory: blue, green, red, top byte on little-endian machines, top byte,
    // red, green, blue on big-endian ones. libpng drops the filler and orders the colours.
    const uint32_t probe = 1;
    if (*reinterpret_cast<const uint8_t *>(&probe) == 1) {
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
    }
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool WritePng(FILE *file, const uint32_t *pixels, int width, int height, std::string *error) {
    PngError failure;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnError, OnWarning);
    if (png == nullptr) {
        *error = "libpng could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = reinterpret_cast<png_bytep>(
            const_cast<uint32_t *>(pixels + static_cast<size_t>(y) * static_cast<size_t>(width)));
    const bool ok = info != nullptr && WriteRows(png, info, file, rows.data(), width, height);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!ok) {
        *error = "writing PNG failed: " + (failure.message.empty() ? "libpng" : failure.message);
        return false;
    }
    if (std::fflush(file) != 0 || std::ferror(file)) {
        *error = "writing PNG failed";
        return false;
    }
    return true;
}

}  // namespace corvantile::host
