// The entries as linked into the test: record contents and the entries' own contracts.
#include "plugin/module_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "color/color_model.h"

namespace {

TEST(QueryModule, FillsTheSameRecordOnEveryCall) {
    ModuleRecord *first = QueryModule();
    ModuleRecord before;
    // A snapshot is needed because both calls return the same storage: comparing `first` with
    // `second` would compare the record with itself.
    std::memcpy(&before, first, sizeof before);
    first->request_mask = 0;  // a host scribbling on it is repaired by the next call
    ModuleRecord *second = QueryModule();
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::memcmp(&before, second, sizeof before), 0);
    // Plain numbers and text instead of the header's macros, so changing a macro by mistake fails
    // here.
    EXPECT_EQ(second->version, 0u);
    EXPECT_STREQ(second->name, "Corvantile");
    EXPECT_EQ(second->request_mask, 7u);
    EXPECT_EQ(second->prepare, &PrepareModule);
    EXPECT_EQ(second->render, &RenderFrame);
    EXPECT_EQ(second->aux_entry_1, &AcknowledgeCall);
    EXPECT_EQ(second->aux_entry_2, &AcknowledgeCall);
    EXPECT_EQ(second->aux_entry_3, &AcknowledgeCall);
    EXPECT_EQ(second->reserved_1, nullptr);
    EXPECT_EQ(second->reserved_2, nullptr);
    EXPECT_EQ(LagOffset, 64);
}

TEST(PrepareModule, ReturnsTheLastColourOfRampOne) {
    corvantile::ChannelRamp r0{}, r1{};
    corvantile::BuildChannelRamps(&r0, &r1);
    // Compared with a ramp built here, then with a fixed number: a change in BuildChannelRamps
    // would move both sides of the first check but not the second. The second call also shows that
    // preparing again gives the same result.
    EXPECT_EQ(PrepareModule(), r1.entries[511]);
    EXPECT_EQ(PrepareModule(), 0x0000F3FFu);
}

TEST(RenderFrame, ZeroBlockLightsColumn50OfRow40White) {
    // Prepared twice on purpose: a repeated call must not alter what is drawn.
    PrepareModule();
    PrepareModule();
    SampleBlock block;
    std::memset(&block, 0, sizeof block);
    block.header = 0xDEADBEEF;  // never read
    std::vector<uint32_t> frame(100 * 80, 0u);
    EXPECT_EQ(RenderFrame(frame.data(), 100, 80, 100, &block), 1);
    for (int i = 0; i < 100 * 80; ++i)
        ASSERT_EQ(frame[i], i == 40 * 100 + 50 ? 0x00FFFFFFu : 0u) << "pixel " << i;
}

TEST(RenderFrame, NullPointersDrawNothingAndReturnOne) {
    // With the module prepared, only the null arguments can account for the untouched frame.
    PrepareModule();
    SampleBlock block;
    std::memset(&block, 0, sizeof block);
    std::vector<uint32_t> frame(100 * 80, 0u);
    EXPECT_EQ(RenderFrame(nullptr, 100, 80, 100, &block), 1);
    EXPECT_EQ(RenderFrame(frame.data(), 100, 80, 100, nullptr), 1);
    for (uint32_t p : frame) ASSERT_EQ(p, 0u);
}

}  // namespace
