// The built module loaded as a host loads it, reached only through the record QueryModule
// returns. Each test loads its own copy of the file, so module state starts from zero.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"
#include "host/loader/module_handle.h"

namespace {

// SetUp opens the copy only as far as the query step and keeps the entry and the record it gave.
// Both point into the loaded module, so they are good until TearDown closes it.
class LoadedModule : public ::testing::Test {
  protected:
    void SetUp() override {
        // A private copy: loading the same path twice would hand back an already prepared module.
        char name[] = "/tmp/corvantile-load-XXXXXX";
        // mkstemp fills in the X's in `name` and creates the file, which reserves the name. The
        // descriptor is not needed, since the copy is written through a stream.
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        // Stored as soon as the file exists: TearDown runs even after a failed assertion in SetUp
        // and can then still remove it.
        copy_ = name;
        std::ifstream in(CORVANTILE_MODULE_PATH, std::ios::binary);
        std::ofstream out(copy_, std::ios::binary);
        out << in.rdbuf();
        // Flushes the copy before the loader maps it, and lets the check below catch a failed last
        // write.
        out.close();
        ASSERT_TRUE(in.good() && out.good()) << "copying " << CORVANTILE_MODULE_PATH;
        std::string error;
        // Not prepared: the tests call the entries themselves.
        corvantile::host::OpenOptions options;
        options.last = corvantile::host::ModuleStep::kQuery;
        ASSERT_TRUE(module_.Open(copy_, &error, options)) << error;
        query_ = module_.query();
        record_ = module_.record();
    }
    void TearDown() override {
        module_.Close();
        if (!copy_.empty()) std::remove(copy_.c_str());
    }
    corvantile::host::ModuleHandle module_;
    std::string copy_;
    QueryModuleEntry query_ = nullptr;
    ModuleRecord *record_ = nullptr;
};

// Clears every byte, so both channels are silent and the header is zero as well.
SampleBlock Zero() {
    SampleBlock block;
    std::memset(&block, 0, sizeof block);
    return block;
}

TEST_F(LoadedModule, RecordHoldsTheTable) {
    // Asking again must give the address obtained at opening, not a fresh record.
    ModuleRecord *again = query_();
    EXPECT_EQ(again, record_);
    EXPECT_EQ(record_->version, CORVANTILE_RECORD_VERSION);
    EXPECT_STREQ(record_->name, CORVANTILE_DISPLAY_NAME);
    EXPECT_EQ(record_->request_mask, CORVANTILE_REQUEST_MASK);
    EXPECT_NE(record_->prepare, nullptr);
    EXPECT_NE(record_->render, nullptr);
    EXPECT_NE(record_->aux_entry_1, nullptr);
    EXPECT_EQ(record_->aux_entry_2, record_->aux_entry_1);
    EXPECT_EQ(record_->aux_entry_3, record_->aux_entry_1);
    EXPECT_EQ(record_->reserved_1, nullptr);
    EXPECT_EQ(record_->reserved_2, nullptr);
}

TEST_F(LoadedModule, OnlyQueryModuleIsVisible) {
    // Finding the one exported name first shows that the lookup works, so the nulls below mean
    // hidden symbols and not a broken search.
    EXPECT_EQ(module_.Symbol(CORVANTILE_QUERY_SYMBOL), reinterpret_cast<void *>(query_));
    for (const char *hidden : {"PrepareModule", "RenderFrame", "AcknowledgeCall", "LagOffset"})
        EXPECT_EQ(module_.Symbol(hidden), nullptr) << hidden;
}

TEST_F(LoadedModule, AuxiliaryEntriesAcceptAnyArguments) {
    using Aux1 = int32_t(CORVANTILE_ABI *)(int32_t);
    using Aux3 = int32_t(CORVANTILE_ABI *)(void *, int32_t, double);
    using Generic = void (*)(void);  // casts through it are deliberate
    // Each entry is called with no argument, with an integer, and with a pointer, an integer and a
    // double, so both integer and floating-point arguments are passed. The answer must be 1 each
    // time.
    for (AuxEntry entry : {record_->aux_entry_1, record_->aux_entry_2, record_->aux_entry_3}) {
        EXPECT_EQ(entry(), 1);
        EXPECT_EQ(reinterpret_cast<Aux1>(reinterpret_cast<Generic>(entry))(-5), 1);
        EXPECT_EQ(reinterpret_cast<Aux3>(reinterpret_cast<Generic>(entry))(this, 9, 2.5), 1);
    }
}

TEST_F(LoadedModule, RenderBeforePrepareChangesNothing) {
    SampleBlock block = Zero();
    // Samples between -25 and 24, the same in both channels: k = 0 gives -25, k = 7 gives 49 - 25
    // = 24, k = 8 gives 6 - 25 = -19. The block is not silent, so the unchanged frame cannot be
    // put down to empty input.
    for (int k = 0; k < 512; ++k) block.samples[0][k] = block.samples[1][k] = (k * 7) % 50 - 25;
    std::vector<uint32_t> frame(100 * 80);
    // Multiplying by an odd number modulo 2^32 maps different indices to different values, so no
    // two pixels are alike and a fade, a clear or a shifted copy would all show.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint32_t>(i * 2654435761u);
    const std::vector<uint32_t> before = frame;
    EXPECT_EQ(record_->render(frame.data(), 100, 80, 100, &block), 1);
    EXPECT_EQ(frame, before);
}

TEST_F(LoadedModule, PreparedZeroBlockLightsOnePixelWhite) {
    // A host that reads a result from the preparation entry finds a non-zero one.
    EXPECT_EQ(record_->prepare(), 0x0000F3FFu);
    const SampleBlock block = Zero();
    std::vector<uint32_t> frame(100 * 80, 0u);
    EXPECT_EQ(record_->render(frame.data(), 100, 80, 100, &block), 1);
    std::vector<uint32_t> expected(100 * 80, 0u);
    // Silence lands in the middle: row 80 / 2 = 40, column 100 / 2 = 50, index 4050. Comparing
    // whole frames also catches a stray pixel elsewhere.
    expected[40 * 100 + 50] = 0x00FFFFFFu;
    EXPECT_EQ(frame, expected);
}

TEST_F(LoadedModule, NullPointersAreSurvived) {
    // Prepared first, since an unprepared module draws nothing anyway and the test would then
    // prove nothing about null pointers.
    record_->prepare();
    const SampleBlock block = Zero();
    std::vector<uint32_t> frame(100 * 80, 0u);
    EXPECT_EQ(record_->render(nullptr, 100, 80, 100, &block), 1);
    EXPECT_EQ(record_->render(frame.data(), 100, 80, 100, nullptr), 1);
    EXPECT_EQ(frame, std::vector<uint32_t>(100 * 80, 0u));
}

TEST_F(LoadedModule, PixelIndexDoesNotOverflow32Bits) {
    if (sizeof(void *) < 8) GTEST_SKIP() << "a 32-bit address space cannot hold such a frame";
    // Row 40 of a frame with a pitch of 2^26 pixels lies 10 GiB in: beyond any 32-bit index.
    // Only the touched pages take memory.
    const int32_t pitch = 1 << 26;
    // The cast comes first so that the product is formed in 64 bits: 2^26 * 81 is already
    // 5,435,817,984 pixels, about 20 GiB in bytes.
    const size_t bytes = static_cast<size_t>(pitch) * 81 * sizeof(uint32_t);
    // Anonymous pages read as zero, so the frame starts black without being written. A system that
    // refuses the reservation skips the test rather than failing it.
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) GTEST_SKIP() << "cannot reserve " << bytes << " bytes";
    auto *pixels = static_cast<uint32_t *>(memory);
    record_->prepare();
    const SampleBlock block = Zero();
    EXPECT_EQ(record_->render(pixels, 100, 80, pitch, &block), 1);
    // The index is 40 * 2^26 + 50 = 2,684,354,610, past the largest int32_t (2,147,483,647), so an
    // index kept in a signed 32-bit integer would miss this pixel.
    EXPECT_EQ(pixels[static_cast<size_t>(40) * pitch + 50], 0x00FFFFFFu);
    munmap(memory, bytes);
}

}  // namespace
