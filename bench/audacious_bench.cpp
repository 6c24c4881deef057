// The Audacious plug-in's own work: per block at the default 640 x 480 frame (the afterglow and
// the module's drawing, the block converted from Audacious's floats), and the widget's paint at
// 1280 x 960 (the frame scaled by 2 into the widget's picture, then drawn by QPainter onto an
// image of the widget's size, as the backing store is under X11). Target: under 1 ms for both.
// Not a test: run it by hand (docs/performance.md).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <vector>

#include "audacious/block_frames.h"
#include "audacious/widget_scale.h"

namespace {

using corvantile::audacious::BlockFrames;

// 512 stereo frames of music-like audio: two unlike tones with some noise, in Audacious's floats.
std::vector<float> Block(int k) {
    std::vector<float> v(512 * 2);
    uint32_t noise = 7u + static_cast<uint32_t>(k);
    for (int i = 0; i < 512; ++i) {
        const double t = (k * 1470 + i) / 44100.0;
        noise = noise * 1664525u + 1013904223u;
        v[2 * i] = static_cast<float>(0.6 * std::sin(2 * M_PI * 110 * t));
        v[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * M_PI * 165 * t) +
                                          ((noise >> 24) - 128.0) / 1024.0);
    }
    return v;
}

bool Ready(BlockFrames *frames, benchmark::State &state) {
    if (!frames->SetModule(CORVANTILE_MODULE_PATH) || !frames->SetSize(640, 480)) {
        state.SkipWithError(frames->fault().c_str());
        return false;
    }
    return true;
}

void BM_Block(benchmark::State &state) {
    BlockFrames frames;
    if (!Ready(&frames, state)) return;
    const std::vector<float> blocks[2] = {Block(0), Block(1)};
    int k = 0;
    for (auto _ : state) {
        frames.Draw(blocks[k ^= 1].data(), 2);
        benchmark::DoNotOptimize(frames.pixels());
    }
}
BENCHMARK(BM_Block)->Unit(benchmark::kMicrosecond);

struct Widget {
    QImage picture{1280, 960, QImage::Format_RGB32};
    QImage backing{1280, 960, QImage::Format_RGB32};
    void Paint(const BlockFrames &frames) {
        corvantile::audacious::PaintScaled(frames.pixels(), frames.width(), frames.height(),
                                           reinterpret_cast<uint32_t *>(picture.bits()),
                                           picture.width(), picture.height(),
                                           static_cast<size_t>(picture.bytesPerLine()) / 4);
        QPainter painter(&backing);
        painter.drawImage(0, 0, picture);
    }
};

void BM_Paint(benchmark::State &state) {
    BlockFrames frames;
    if (!Ready(&frames, state)) return;
    frames.Draw(Block(0).data(), 2);
    Widget widget;
    for (auto _ : state) {
        widget.Paint(frames);
        benchmark::DoNotOptimize(widget.backing.constBits());
    }
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMicrosecond);

void BM_BlockAndPaint(benchmark::State &state) {
    BlockFrames frames;
    if (!Ready(&frames, state)) return;
    const std::vector<float> blocks[2] = {Block(0), Block(1)};
    Widget widget;
    int k = 0;
    for (auto _ : state) {
        frames.Draw(blocks[k ^= 1].data(), 2);
        widget.Paint(frames);
        benchmark::DoNotOptimize(widget.backing.constBits());
    }
}
BENCHMARK(BM_BlockAndPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
