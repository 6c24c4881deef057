#include "host/media/png_writer.h"

#include <png.h>
#include <zlib.h>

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
bool WriteRows(png_structp png, png_infop info, FILE *file, const uint32_t *pixels, uint8_t *row,
               int width, int height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Chosen by measurement on rendered frames (docs/performance.md): the frames are mostly
    // black with sparse coloured points, so unfiltered rows under zlib's run-length strategy
    // encode fastest, at a cost that does not depend on the picture, a few per cent larger
    // than level 1 or 3 on some pictures and smaller on others; row filters turn each point
    // into two non-zero differences, larger and slower.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // 0x00RRGGBB words to RGB bytes here, by shifts, on any byte order: cheaper than libpng's
    // own filler and byte-swap transforms.
    for (int y = 0; y < height; ++y) {
        const uint32_t *in = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        uint8_t *out = row;
        for (int x = 0; x < width; ++x, out += 3) {
            const uint32_t p = in[x];
            out[0] = static_cast<uint8_t>(p >> 16);
            out[1] = static_cast<uint8_t>(p >> 8);
            out[2] = static_cast<uint8_t>(p);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool WritePng(FILE *file, const uint32_t *pixels, int width, int height, std::string *error) {
    PngError failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnError, OnWarning);
    if (png == nullptr) {
        *error = "libpng could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    const bool ok =
        info != nullptr && WriteRows(png, info, file, pixels, row.data(), width, height);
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
