// How the PNG writer's settings were chosen: rendered frames (the demo signal through the
// module at 1280 x 720 with the default fade, and the same with nothing ever cleared) encoded
// by libpng at each zlib level and strategy with each row filter, into memory. Prints the
// least processor time per frame over five rounds, the settings taken in turn within each
// round (so that other work on the machine weighs on all alike), and the mean size. Not a
// test: run it by hand.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"
#include "host/media/demo_signal.h"
#include "host/media/frame_treatment.h"
#include "host/media/sample_blocks.h"

namespace hostkit = corvantile::host;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// One row of the comparison: the label printed for it and the three values Encode hands to libpng.
struct Setting {
    const char *name;
    int level;
    int strategy;
    // A mask of PNG_FILTER_ bits. With several set, libpng picks a filter for each row by its own
    // heuristic, which costs time on top of deflate.
    int filters;
};

// The write callback Encode registers. The io pointer is Encode's own output vector, so no disk
// time enters the figures, though the vector's growth does.
void Append(png_structp png, png_bytep data, png_size_t n) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Returns the size of the finished PNG in bytes, or 0 if libpng reports an error. Expects kWidth *
// kHeight pixels, rows back to back.
size_t Encode(const std::vector<uint32_t> &pixels, const Setting &s) {
    std::vector<uint8_t> out, row(kWidth * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports errors by jumping back here, so this must come
    // before the calls that may fail.
    if (setjmp(png_jmpbuf(png))) return 0;
    png_set_write_fn(png, &out, Append, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filters);
    // Set explicitly even for Z_DEFAULT_STRATEGY: left alone, libpng would choose Z_FILTERED for
    // rows that use filters, and the settings would differ in more than their filters.
    png_set_compression_strategy(png, s.strategy);
    png_set_compression_level(png, s.level);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) {
        const uint32_t *in = pixels.data() + static_cast<size_t>(y) * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            // The top byte is dropped and the rest stored red first: 0x00FF8040 becomes FF, 80,
            // 40.
            row[3 * x] = static_cast<uint8_t>(in[x] >> 16);
            row[3 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(in[x]);
        }
        png_write_row(png, row.data());
    }
    // Flushes what deflate still holds, so the size is complete only after this.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// Frames 60, 75, ... 225 of the demo at 30 frames a second, drawn as a render draws them.
std::vector<std::vector<uint32_t>> Frames(const hostkit::FrameTreatment &treatment) {
    const ModuleRecord *record = QueryModule();
    record->prepare();
    const std::vector<float> demo = hostkit::SynthesizeDemo();
    const int64_t frames = static_cast<int64_t>(demo.size() / 2);
    // One buffer serves the whole run, so each frame is drawn over what the treatment left of
    // those before it.
    std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight, 0u);
    std::vector<std::vector<uint32_t>> kept;
    for (int64_t k = 0; k < 240; ++k) {
        // Multiplying before dividing keeps rounding from adding up: k = 30 lands exactly one
        // second in.
        const int64_t first = k * hostkit::kDemoRate / 30;
        SampleBlock block;
        // The last block may be shorter than 512. The demo must reach past 239/30 seconds, or the
        // count would not be positive.
        hostkit::FillSampleBlock(demo.data() + first * 2, std::min<int64_t>(512, frames - first), 2,
                                 &block);
        if (k > 0) hostkit::TreatFrame(treatment, frame.data(), frame.size());
        record->render(frame.data(), kWidth, kHeight, kWidth, &block);
        // Keeps copies of 12 frames, (225 - 60) / 15 + 1. The first two seconds are drawn but not
        // kept, so that trails have built up.
        if (k >= 60 && k % 15 == 0) kept.push_back(frame);
    }
    return kept;
}

// Processor time of the calling thread alone, so time spent waiting is not counted.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
    // The level must stay above 0 even for run-length and Huffman only, since zlib stores data
    // uncompressed at level 0 whatever the strategy.
    const Setting settings[] = {
        {"level 1, all filters (adaptive)", 1, Z_DEFAULT_STRATEGY, PNG_ALL_FILTERS},
        {"level 1, no filter", 1, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE},
        {"level 1, sub", 1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB},
        {"level 1, up", 1, Z_DEFAULT_STRATEGY, PNG_FILTER_UP},
        {"level 1, paeth", 1, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH},
        {"level 3, all filters (the former setting)", 3, Z_DEFAULT_STRATEGY, PNG_ALL_FILTERS},
        {"level 3, no filter", 3, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE},
        {"level 6, all filters (zlib's default)", 6, Z_DEFAULT_STRATEGY, PNG_ALL_FILTERS},
        {"level 6, no filter", 6, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE},
        {"level 9, no filter", 9, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE},
        {"run-length, no filter (chosen)", 1, Z_RLE, PNG_FILTER_NONE},
        {"run-length, sub", 1, Z_RLE, PNG_FILTER_SUB},
        {"run-length, all filters", 1, Z_RLE, PNG_ALL_FILTERS},
        {"Huffman only, no filter", 1, Z_HUFFMAN_ONLY, PNG_FILTER_NONE},
    };
    const struct {
        const char *name;
        hostkit::FrameTreatment treatment;
    } kinds[] = {{"default fade", hostkit::kDefaultTreatment},
                 {"persist", hostkit::kPersistTreatment}};
    for (const auto &kind : kinds) {
        // Rendered once per treatment, outside the timed part.
        const std::vector<std::vector<uint32_t>> frames = Frames(kind.treatment);
        std::printf("%s: %zu frames of the demo at %dx%d\n", kind.name, frames.size(), kWidth,
                    kHeight);
        constexpr size_t kSettings = sizeof settings / sizeof settings[0];
        double best[kSettings];
        size_t bytes[kSettings] = {};
        std::fill(best, best + kSettings, 1e9);
        for (int round = 0; round < 5; ++round)
            for (size_t i = 0; i < kSettings; ++i) {
                // Cleared in each round, so the total covers one pass over the frames and not
                // five.
                bytes[i] = 0;
                const double start = CpuSeconds();
                for (const std::vector<uint32_t> &f : frames) bytes[i] += Encode(f, settings[i]);
                best[i] =
                    std::min(best[i], (CpuSeconds() - start) / static_cast<double>(frames.size()));
            }
        // Both figures are per frame: 614400 bytes over 12 frames print as 50.0 KB.
        for (size_t i = 0; i < kSettings; ++i)
            std::printf(
                "  %-44s %7.2f ms %8.1f KB\n", settings[i].name, best[i] * 1e3,
                static_cast<double>(bytes[i]) / 1024.0 / static_cast<double>(frames.size()));
    }
    return 0;
}
