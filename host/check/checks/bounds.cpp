// bounds: frames between guard pages with canaries around the writable area.
#include <vector>

#include "host/check/battery.h"
#include "host/check/check.h"
#include "host/check/module_under_test.h"
#include "host/check/platform/platform.h"

namespace corvantile::host::check {

namespace {

// Renders into frames mapped between guard pages, so that a stray access faults at once and a
// wrong write to mapped memory nearby shows as a changed word. CheckBounds first lays out the
// read-only sample blocks, then takes the shapes from BoundsShapes, maps a frame for each and
// renders it once with each block. Fault zones set before a render name the memory a fault may
// hit; the damage scan after it covers what page boundaries cannot catch. Shapes and blocks derive
// from the context's seed, so a seed repeats its run.
std::vector<FrameShape> BoundsShapes(Random &random, int *small, int *sampled) {
    std::vector<FrameShape> shapes;
    // 17 heights by 17 widths with three pitches each make 867 shapes, zero widths and heights
    // included.
    for (int32_t h = 0; h <= 16; ++h)
        for (int32_t w = 0; w <= 16; ++w) {
            shapes.push_back({w, h, w});
            shapes.push_back({w, h, w + 1 + random.Below(16)});
            // Negative pitch, the pointer on the row at the top of memory: alternately exactly
            // the width and wider.
            shapes.push_back({w, h, -(((w + h) & 1) != 0 ? w : w + 1 + random.Below(16))});
        }
    *small = static_cast<int>(shapes.size());
    // Sizes up to 4096: the largest, the thinnest, then half uniform, half log-uniform so that
    // small and large are both well represented.
    std::vector<std::pair<int32_t, int32_t>> sizes = {
        {4096, 4096}, {4096, 7}, {7, 4096}, {1, 4096}};
    // Even i draws uniformly from 0 to 4096. Odd i first draws a power of two, so 1, 2 to 3 and 4
    // to 7 are each as likely as 2048 to 4095.
    auto size = [&random](int i) {
        if ((i & 1) == 0) return random.Below(4097);
        const int bits = random.Below(12);
        return (1 << bits) + random.Below(1 << bits);  // 2^b .. 2^(b+1) - 1
    };
    for (int i = 0; i < 28; ++i) {
        // i and i + 1 differ in parity, so each size has one uniform and one log-uniform side, and
        // the two swap between width and height from one round to the next.
        int32_t w = std::min(size(i), 4096), h = std::min(size(i + 1), 4096);
        sizes.push_back({w, h});
    }
    for (const auto &[w, h] : sizes) {
        shapes.push_back({w, h, w});
        shapes.push_back({w, h, w + 1 + random.Below(64)});
        // Below can give 0 here, so a negative pitch of exactly the width also occurs among the
        // large sizes.
        shapes.push_back({w, h, -(w + random.Below(64))});
    }
    *sampled = static_cast<int>(sizes.size());
    return shapes;
}

}  // namespace

void CheckBounds(const CheckContext &context, Reporter &reporter) {
    Module module;
    if (!OpenModule(context, reporter, OpenStage::kEntries, &module)) return;
    reporter.Case("prepare");
    module.prepare();

    // Each block ends on the last byte before a guard page and is read-only: reading past its
    // 1028 bytes or writing to it faults.
    GuardedRegion blocks[kSeededBlockKinds];
    const SampleBlock *block_at[kSeededBlockKinds];
    for (int kind = 0; kind < kSeededBlockKinds; ++kind) {
        if (!MapGuarded(sizeof(SampleBlock), &blocks[kind]))
            return reporter.Fail("cannot map guard-paged memory for a sample block");
        // The region may be larger than the block, so the block goes at its end, against the guard
        // page: in a region of 4096 bytes it starts at offset 3068.
        auto *block = reinterpret_cast<SampleBlock *>(blocks[kind].data + blocks[kind].size -
                                                      sizeof(SampleBlock));
        // The fill has to come before the protection, since a later write to the block would
        // fault.
        FillSeededBlock(kind, context.seed, block);
        ProtectReadOnly(blocks[kind]);
        block_at[kind] = block;
    }

    Random random(context.seed);
    int small = 0, sampled = 0;
    const std::vector<FrameShape> shapes = BoundsShapes(random, &small, &sampled);
    const size_t page = PageSize();
    long renders = 0;
    for (const FrameShape &shape : shapes) {
        PagedFrame paged;
        if (!paged.Map(shape, context.profile->margin))
            return reporter.Fail("cannot map guard-paged memory for a " +
                                 Geometry(shape.width, shape.height, shape.pitch) + " frame");
        GuardedFrame &frame = paged.frame();
        const GuardedRegion &region = paged.region();
        for (int kind = 0; kind < kSeededBlockKinds; ++kind) {
            const FaultZone zones[] = {
                {region.data - page, region.data, "the guard page below the frame"},
                {region.data + region.size, region.data + region.size + page,
                 "the guard page above the frame"},
                {blocks[kind].data, blocks[kind].data + blocks[kind].size + page,
                 "the sample block (read-only, and only 1028 bytes long)"},
            };
            SetFaultZones(zones, 3);
            reporter.Case(Geometry(shape.width, shape.height, shape.pitch) + " block " +
                          kSeededBlockNames[kind]);
            const int32_t result = module.render(frame.pixels(), shape.width, shape.height,
                                                 shape.pitch, block_at[kind]);
            ++renders;
            if (result != 1) return reporter.Fail(Format("render returned %d, expected 1", result));
            DamagedWord damaged;
            // The canaries are not rewritten between blocks. That works because the first damage
            // ends the check, so each render starts with them intact.
            if (frame.FirstDamage(&damaged))
                return reporter.Fail(Format("render changed %s from 0x%08x to 0x%08x; %s",
                                            DescribeWord(damaged).c_str(), damaged.was, damaged.now,
                                            WritableRule(*context.profile).c_str()));
        }
        // The zones hold addresses of this frame's mapping, which the next shape replaces.
        SetFaultZones(nullptr, 0);
    }
    for (GuardedRegion &block : blocks) UnmapGuarded(&block);
    CloseModule(&module);
    // The 4 fixed and 28 drawn sizes give 96 sampled frames after the 867 small ones. A margin of
    // 2 prints as columns 2 to width-3, the last column inside the margin. The temporary behind
    // c_str() lives until the whole expression ends, so Format can still read it.
    reporter.Pass(Format(
        "%ld renders between guard pages: %d frames of every size up to 16x16 and %d frames of %d "
        "sampled sizes up to 4096x4096, each size with pitch = width, > width and negative, "
        "%d sample blocks; render returned 1 and %s (seed %llu)",
        renders, small, static_cast<int>(shapes.size()) - small, sampled, kSeededBlockKinds,
        context.profile->margin > 0
            ? Format("nothing outside columns %d to width-%d of rows %d to height-%d changed",
                     context.profile->margin, context.profile->margin + 1, context.profile->margin,
                     context.profile->margin + 1)
                  .c_str()
            : "nothing outside the frame changed",
        static_cast<unsigned long long>(context.seed)));
}

}  // namespace corvantile::host::check
