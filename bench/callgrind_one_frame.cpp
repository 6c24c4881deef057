// One RenderFrame of the smooth block on a 1920 x 1080 frame, for counting its instructions, a
// figure that machine load does not move:
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect=MeasuredFrame
//       build/native/bench/callgrind_one_frame [plain|avx2|avx512]        (one command line)
//
// prints "Collected : N", the instructions of the one frame: drawn by RenderFrame on the copy it
// picks, or with an argument on that copy. (Valgrind does not run AVX-512 code.)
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
                                                        corvantile::TracePath copy) {
    if (copy == corvantile::TracePath::kAuto) {
        RenderFrame(pixels, 1920, 1080, 1920, block);
        return;
    }
    corvantile::bench::DrawBothOn(copy, pixels, {1920, 1080}, *block, g_ramps);
}

int main(int argc, char **argv) {
    using corvantile::TracePath;
    TracePath copy = TracePath::kAuto;
    if (argc == 2) {
        for (TracePath c : corvantile::bench::kCopies)
            if (std::strcmp(argv[1], corvantile::TracePathName(c)) == 0) copy = c;
    }
    if (argc > 2 || (argc == 2 && copy == TracePath::kAuto)) {
        std::fprintf(stderr, "usage: %s [plain|avx2|avx512]\n", argv[0]);
        return 2;
    }
    if (!corvantile::TracePathAvailable(copy)) {
        std::fprintf(stderr, "%s: the %s copy cannot run here (%s)\n", argv[0],
                     corvantile::TracePathName(copy), corvantile::bench::WhyNotRun(copy));
        return 2;
    }
    PrepareModule();
    corvantile::BuildChannelRamps(&g_ramps[0], &g_ramps[1]);
    const SampleBlock block = corvantile::bench::MakeBlock(corvantile::bench::BlockKind::kSmooth);
    std::vector<uint32_t> frame(1920 * 1080, 0u);
    // A first, small frame settles what RenderFrame learns once (which copy this processor takes).
    std::vector<uint32_t> small(64 * 64, 0u);
    RenderFrame(small.data(), 64, 64, 64, &block);
    MeasuredFrame(frame.data(), &block, copy);
    unsigned long lit = 0;
    for (uint32_t pixel : frame) lit += pixel != 0;
    std::printf(
        "one frame, %s copy: %lu pixels lit\n",
        corvantile::TracePathName(copy == TracePath::kAuto ? corvantile::DefaultTracePath() : copy),
        lit);
    return 0;
}
