// One RenderFrame of the smooth block on a 1920 x 1080 frame, for counting its instructions, a
// figure that machine load does not move:
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect=MeasuredFrame
//       build/native/bench/callgrind_one_frame [plain]        (one command line)
//
// prints "Collected : N", the instructions of the one frame. With "plain" the frame is drawn on
// the path of processors without AVX2 instead of the one RenderFrame picks.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_inputs.h"
#include "color/color_model.h"
#include "draw/lag_trace.h"
#include "plugin/module_record.h"

namespace {

corvantile::ChannelRamp g_ramps[2];

}  // namespace

// Only what happens inside this function is counted.
extern "C" __attribute__((noinline)) void MeasuredFrame(uint32_t *pixels, const SampleBlock *block,
                                                        bool plain) {
    if (!plain) {
        RenderFrame(pixels, 1920, 1080, 1920, block);
        return;
    }
    for (int channel = 0; channel < 2; ++channel)
        corvantile::PlotLagTraceOn(corvantile::TracePath::kPlain, pixels, 1920, 1080, 1920,
                                   block->samples[channel], &g_ramps[channel]);
}

int main(int argc, char **argv) {
    const bool plain = argc > 1 && std::strcmp(argv[1], "plain") == 0;
    if (argc > 2 || (argc == 2 && !plain)) {
        std::fprintf(stderr, "usage: %s [plain]\n", argv[0]);
        return 2;
    }
    PrepareModule();
    corvantile::BuildChannelRamps(&g_ramps[0], &g_ramps[1]);
    const SampleBlock block = corvantile::bench::MakeBlock(corvantile::bench::BlockKind::kSmooth);
    std::vector<uint32_t> frame(1920 * 1080, 0u);
    // A first, small frame settles what RenderFrame learns once (which path this processor takes).
    std::vector<uint32_t> small(64 * 64, 0u);
    RenderFrame(small.data(), 64, 64, 64, &block);
    MeasuredFrame(frame.data(), &block, plain);
    unsigned long lit = 0;
    for (uint32_t pixel : frame) lit += pixel != 0;
    std::printf("one frame, %s path: %lu pixels lit\n",
                plain || !corvantile::TracePathAvailable(corvantile::TracePath::kWide) ? "plain" : "AVX2", lit);
    return 0;
}
