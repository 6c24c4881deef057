// Which copy of the drawing loops a processor may run, decided from the words cpuid and xgetbv
// report: every flag the AVX2 and AVX-512 copies need, taken away one at a time.
#include "draw/lag_trace.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace corvantile {
namespace {

// cpuid leaf 1, ecx; leaf 7, ebx; XCR0.
constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr uint32_t kAvx2 = 1u << 5, kF = 1u << 16, kDq = 1u << 17, kBw = 1u << 30, kVl = 1u << 31;
constexpr uint32_t kSse = 1u << 1, kYmm = 1u << 2, kOpmask = 1u << 5, kZmmHigh = 1u << 6;
constexpr uint32_t kZmm16 = 1u << 7;

// A processor and system with everything: AVX-512 F, DQ, BW and VL, all state saved (x87 too).
constexpr ProcessorFeatures kAll = {kOsxsave | kAvx, kAvx2 | kF | kDq | kBw | kVl,
                                    1u | kSse | kYmm | kOpmask | kZmmHigh | kZmm16};

ProcessorFeatures Without(uint32_t ecx, uint32_t ebx, uint32_t xcr0) {
    return {kAll.leaf1_ecx & ~ecx, kAll.leaf7_ebx & ~ebx, kAll.xcr0 & ~xcr0};
}

TEST(PathRunsOn, EachFlagTheWideCopiesNeed) {
    struct Case {
        const char *what;
        ProcessorFeatures features;
        bool avx2, avx512;
    };
    const Case cases[] = {
        {"everything", kAll, true, true},
        {"no OSXSAVE (xgetbv unusable)", Without(kOsxsave, 0, 0), false, false},
        {"no AVX", Without(kAvx, 0, 0), false, false},
        {"no AVX2", Without(0, kAvx2, 0), false, false},
        {"SSE state not saved", Without(0, 0, kSse), false, false},
        {"AVX state not saved", Without(0, 0, kYmm), false, false},
        {"no AVX-512 F", Without(0, kF, 0), true, false},
        {"no AVX-512 DQ", Without(0, kDq, 0), true, false},
        {"no AVX-512 BW", Without(0, kBw, 0), true, false},
        {"no AVX-512 VL", Without(0, kVl, 0), true, false},
        {"opmask not saved", Without(0, 0, kOpmask), true, false},
        {"upper halves of ZMM0-15 not saved", Without(0, 0, kZmmHigh), true, false},
        {"ZMM16-31 not saved", Without(0, 0, kZmm16), true, false},
        {"an AVX2 processor under a system saving SSE and AVX state only",
         {kOsxsave | kAvx, kAvx2, 1u | kSse | kYmm},
         true,
         false},
        {"nothing at all", {0, 0, 0}, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PathRunsOn(TracePath::kAvx2, c.features), c.avx2) << c.what;
        EXPECT_EQ(PathRunsOn(TracePath::kAvx512, c.features), c.avx512) << c.what;
        // The baseline copy and the large-frame path need nothing.
        EXPECT_TRUE(PathRunsOn(TracePath::kPlain, c.features)) << c.what;
        EXPECT_TRUE(PathRunsOn(TracePath::kLargeFrame, c.features)) << c.what;
    }
}

// What the module chooses here is the decision above applied to this processor's own words, and
// the default copy is the widest one it may run.
TEST(PathRunsOn, ThisProcessorsChoice) {
    const ProcessorFeatures here = ReadProcessorFeatures();
#if (defined(__i386__) || defined(__x86_64__)) && !defined(CORVANTILE_NO_WIDE_COPIES)
    EXPECT_EQ(TracePathAvailable(TracePath::kAvx2), PathRunsOn(TracePath::kAvx2, here));
    EXPECT_EQ(TracePathAvailable(TracePath::kAvx512), PathRunsOn(TracePath::kAvx512, here));
#endif
    const TracePath expected = TracePathAvailable(TracePath::kAvx512) ? TracePath::kAvx512
                               : TracePathAvailable(TracePath::kAvx2) ? TracePath::kAvx2
                                                                      : TracePath::kPlain;
    EXPECT_EQ(DefaultTracePath(), expected);
    EXPECT_TRUE(TracePathAvailable(TracePath::kPlain));
    EXPECT_TRUE(TracePathAvailable(TracePath::kLargeFrame));
}

}  // namespace
}  // namespace corvantile
