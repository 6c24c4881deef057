// The host core every host is glue over: the module handle and the record rule, the afterglow
// loop and the frame keeper, the resolve rule of fade, clear and persist, and the frame clock.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"
#include "host/loader/module_handle.h"
#include "host/media/frame_clock.h"
#include "host/media/frame_treatment.h"

namespace hostkit = corvantile::host;
namespace fs = std::filesystem;

namespace {

// A private copy of a file: loading the same path twice would hand back the module as the first
// load left it.
class TempCopy {
  public:
    // `cut` is the length the copy is left with, not the number of bytes taken off; 0 keeps the
    // whole file.
    explicit TempCopy(const std::string &from, uintmax_t cut = 0) {
        char name[] = "/tmp/corvantile-core-XXXXXX";
        // mkstemp writes the chosen name over the X's, so this has to be a writable array. It also
        // creates the file, which is why the copy below must be allowed to overwrite.
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        fs::copy_file(from, path_, fs::copy_options::overwrite_existing);
        if (cut > 0) fs::resize_file(path_, cut);
    }
    ~TempCopy() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// The size of the built module's ELF header and where its last loadable segment ends.
struct ElfLayout {
    uint64_t header = 0;
    uint64_t load_end = 0;
};

template <typename Ehdr, typename Phdr>
ElfLayout LayoutOf(std::ifstream &in) {
    Ehdr header{};
    // Layout has already read the identification bytes, so the stream goes back to the start for
    // the whole header.
    in.seekg(0);
    in.read(reinterpret_cast<char *>(&header), sizeof header);
    ElfLayout layout{sizeof header, 0};
    for (int i = 0; i < header.e_phnum; ++i) {
        Phdr p{};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof p));
        in.read(reinterpret_cast<char *>(&p), sizeof p);
        // The furthest end wins, whatever order the segments come in. It uses p_filesz, not
        // p_memsz, because the size in memory may include zeroed data that has no bytes in the
        // file. Segments at offset 0 with 4096 bytes and at 8192 with 768 give 8960.
        if (p.p_type == PT_LOAD)
            layout.load_end = std::max<uint64_t>(layout.load_end, p.p_offset + p.p_filesz);
    }
    return layout;
}

// The class byte sits at the same place in both ELF classes and picks the struct sizes. Anything
// other than ELFCLASS32 is read as 64-bit, so the caller must pass a real ELF file.
ElfLayout Layout(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    in.read(reinterpret_cast<char *>(ident), sizeof ident);
    return ident[EI_CLASS] == ELFCLASS32 ? LayoutOf<Elf32_Ehdr, Elf32_Phdr>(in)
                                         : LayoutOf<Elf64_Ehdr, Elf64_Phdr>(in);
}

SampleBlock ZeroBlock() {
    SampleBlock block;
    std::memset(&block, 0, sizeof block);
    return block;
}

// The rule is checked twice over: the fault code from CorvantileCheckRecord and the sentence from
// RecordProblem. Each broken record departs from the good one in a single field, so a wrong answer
// points at that field.
TEST(RecordRule, RefusesWhatNoHostDrives) {
    auto render = [](uint32_t *, int32_t, int32_t, int32_t, const SampleBlock *) -> int32_t {
        return 1;
    };
    auto prepare = []() -> uint32_t { return 1; };
    ModuleRecord good{};
    good.version = CORVANTILE_RECORD_VERSION;
    good.prepare = prepare;
    good.render = render;
    ModuleRecord other = good, no_prepare = good, no_render = good, odd = good;
    other.version = CORVANTILE_RECORD_VERSION + 1;
    no_prepare.prepare = nullptr;
    no_render.render = nullptr;
    odd.name = nullptr;  // name, mask and auxiliary slots are the module's own business
    odd.request_mask = 0;
    // The expected sentences spell out the version: 0 for the current record and 1 for `other`,
    // which is one above it. Raising CORVANTILE_RECORD_VERSION therefore means editing these
    // strings and the one in RefusesWithOneLine.
    const struct {
        const ModuleRecord *record;
        CorvantileRecordFault fault;
        const char *words;  // what RecordProblem says; empty for a usable record
    } cases[] = {
        {&good, CORVANTILE_RECORD_USABLE, ""},
        {&odd, CORVANTILE_RECORD_USABLE, ""},
        {nullptr, CORVANTILE_RECORD_MISSING, nullptr},
        {&other, CORVANTILE_RECORD_OTHER_VERSION,
         "the module's record is not one of this interface (version 1, a prepare entry, a render "
         "entry)"},
        {&no_prepare, CORVANTILE_RECORD_NO_PREPARE,
         "the module's record is not one of this interface (version 0, no prepare entry, a "
         "render entry)"},
        {&no_render, CORVANTILE_RECORD_NO_RENDER,
         "the module's record is not one of this interface (version 0, a prepare entry, no "
         "render entry)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CorvantileCheckRecord(c.record), c.fault) << c.fault;
        // The null record has a fault code but no sentence, since RecordProblem is handed the
        // record itself and dereferencing null here would be undefined.
        if (c.words != nullptr) {
            EXPECT_EQ(hostkit::RecordProblem(*c.record), c.words);
        }
    }
}

TEST(ModuleHandle, OpensTellingEachStepAndPreparesOnce) {
    const TempCopy copy(CORVANTILE_MODULE_PATH);
    std::vector<hostkit::ModuleStep> told;
    hostkit::OpenOptions options;
    // Steps are appended in the order they are told, so the comparison below catches a step told
    // twice as well as one out of order.
    options.on_step = [&](hostkit::ModuleStep s) { told.push_back(s); };
    hostkit::ModuleHandle module;
    std::string error;
    ASSERT_TRUE(module.Open(copy.path(), &error, options)) << error;
    EXPECT_EQ(told, (std::vector<hostkit::ModuleStep>{hostkit::ModuleStep::kLoad,
                                                      hostkit::ModuleStep::kQuery,
                                                      hostkit::ModuleStep::kPrepare}));
    EXPECT_EQ(module.path(), copy.path());
    ASSERT_NE(module.record(), nullptr);
    // Calling the entry again must return the same record pointer, and looking the symbol up by
    // name must find the entry the handle stored.
    EXPECT_EQ(module.query()(), module.record());
    EXPECT_EQ(module.Symbol(CORVANTILE_QUERY_SYMBOL), reinterpret_cast<void *>(module.query()));
    // Prepared: a zero block lights the middle pixel white.
    const SampleBlock block = ZeroBlock();
    // The frame starts black, so a white middle pixel can come only from render. Index 40 x 100 +
    // 50 = 4050 is row 40, column 50 of the 100 by 80 frame.
    std::vector<uint32_t> frame(100 * 80, 0u);
    module.record()->render(frame.data(), 100, 80, 100, &block);
    EXPECT_EQ(frame[40 * 100 + 50], 0x00FFFFFFu);

    // Moving hands the module over; closing twice is harmless.
    hostkit::ModuleHandle moved = std::move(module);
    EXPECT_FALSE(module.is_open());
    EXPECT_TRUE(moved.is_open());
    moved.Close();
    moved.Close();
    EXPECT_EQ(moved.record(), nullptr);
}

TEST(ModuleHandle, StopsAtTheLastStepAsked) {
    // The private copy matters here: a module already prepared elsewhere in this process would
    // draw, and the check for a black frame would fail.
    const TempCopy copy(CORVANTILE_MODULE_PATH);
    hostkit::OpenOptions options;
    options.last = hostkit::ModuleStep::kQuery;
    hostkit::ModuleHandle module;
    std::string error;
    ASSERT_TRUE(module.Open(copy.path(), &error, options)) << error;
    // Not prepared: the module draws nothing before its prepare entry runs.
    const SampleBlock block = ZeroBlock();
    std::vector<uint32_t> frame(100 * 80, 0u);
    module.record()->render(frame.data(), 100, 80, 100, &block);
    EXPECT_EQ(frame, std::vector<uint32_t>(100 * 80, 0u));
    // The handle is opened again while still open. The second Open replaces what the first one
    // held: it stops before the query, so no record is reported, not even the earlier one.
    options.last = hostkit::ModuleStep::kLoad;
    ASSERT_TRUE(module.Open(copy.path(), &error, options)) << error;
    EXPECT_EQ(module.record(), nullptr);
}

// Every refusal is one line naming the file, taken at the step it belongs to, and leaves
// nothing open; a module cut short is refused before the system maps it (no SIGBUS).
TEST(ModuleHandle, RefusesWithOneLine) {
    const ElfLayout layout = Layout(CORVANTILE_MODULE_PATH);
    const uint64_t load_end = layout.load_end;
    ASSERT_GT(load_end, 4096u);
    // 40 bytes is less than either ELF header, 52 bytes for 32-bit and 64 for 64-bit. 70 bytes
    // clears both but ends within the table of program headers when that follows the header
    // directly. The other two cut into the loadable segments.
    const TempCopy header_cut(CORVANTILE_MODULE_PATH, 40), table_cut(CORVANTILE_MODULE_PATH, 70),
        half(CORVANTILE_MODULE_PATH, load_end / 2), nearly(CORVANTILE_MODULE_PATH, load_end - 1);
    const std::string text = testing::TempDir() + "/not-a-module.so";
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before a case opens it.
    std::ofstream(text) << "not a library\n";
    // `step` is the last step told before the refusal, and `says` is a fragment the message must
    // contain. A missing QueryModule export belongs to kLoad; kQuery covers calling the entry and
    // judging the record it returns.
    const struct {
        const char *what;
        std::string path;
        hostkit::ModuleStep step;
        std::string says;
    } cases[] = {
        {"missing", "/nonexistent/module.so", hostkit::ModuleStep::kLoad, "cannot load"},
        {"text", text, hostkit::ModuleStep::kLoad, "cannot load " + text + ": "},
        {"ELF header cut", header_cut.path(), hostkit::ModuleStep::kLoad,
         "the file is cut short: its ELF header ends at byte " + std::to_string(layout.header) +
             ", past its end at byte 40"},
        {"program headers cut", table_cut.path(), hostkit::ModuleStep::kLoad,
         "the file is cut short: its table of program headers ends at byte"},
        {"half", half.path(), hostkit::ModuleStep::kLoad,
         "the file is cut short: loadable segment"},
        {"one byte short of the last segment", nearly.path(), hostkit::ModuleStep::kLoad,
         " ends at byte " + std::to_string(load_end) + ", past its end at byte " +
             std::to_string(load_end - 1)},
        {"no QueryModule", CORVANTILE_NO_QUERY_MODULE, hostkit::ModuleStep::kLoad,
         "is not a module: it does not export QueryModule"},
        {"null record", CORVANTILE_NULL_RECORD_MODULE, hostkit::ModuleStep::kQuery,
         ": QueryModule returned no record"},
        {"no prepare", CORVANTILE_NO_PREPARE_MODULE, hostkit::ModuleStep::kQuery,
         "no prepare entry"},
        {"no render", CORVANTILE_NO_RENDER_MODULE, hostkit::ModuleStep::kQuery, "no render entry"},
        {"other version", CORVANTILE_OTHER_VERSION_MODULE, hostkit::ModuleStep::kQuery,
         "(version 1,"},
    };
    for (const auto &c : cases) {
        std::vector<hostkit::ModuleStep> told;
        hostkit::OpenOptions options;
        options.on_step = [&](hostkit::ModuleStep s) { told.push_back(s); };
        hostkit::ModuleHandle module;
        std::string error;
        EXPECT_FALSE(module.Open(c.path, &error, options)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(module.is_open()) << c.what;
        // An assert, because back() on an empty vector is undefined. A step is told before its
        // outcome is known, so the last one told is the one that failed.
        ASSERT_FALSE(told.empty()) << c.what;
        EXPECT_EQ(told.back(), c.step) << c.what;
    }
    std::remove(text.c_str());

    // Cut past its last loadable segment (in the section headers, which are never mapped) a
    // module loads as it is.
    const TempCopy tail_cut(CORVANTILE_MODULE_PATH, load_end);
    hostkit::ModuleHandle module;
    std::string error;
    EXPECT_TRUE(module.Open(tail_cut.path(), &error)) << error;
}

// With record_rule off a caller can look at a record the rule refuses, as long as it stops at
// kQuery. Asking for kPrepare brings the refusal back, and a null record is refused even at
// kQuery, there being nothing to look at.
TEST(ModuleHandle, KeepsARefusedRecordWhenAskedButNeverPreparesIt) {
    hostkit::OpenOptions options;
    options.record_rule = false;
    options.last = hostkit::ModuleStep::kQuery;
    hostkit::ModuleHandle module;
    std::string error;
    ASSERT_TRUE(module.Open(CORVANTILE_OTHER_VERSION_MODULE, &error, options)) << error;
    EXPECT_EQ(module.record()->version, CORVANTILE_RECORD_VERSION + 1);
    options.last = hostkit::ModuleStep::kPrepare;
    EXPECT_FALSE(module.Open(CORVANTILE_OTHER_VERSION_MODULE, &error, options));
    options.last = hostkit::ModuleStep::kQuery;
    EXPECT_FALSE(module.Open(CORVANTILE_NULL_RECORD_MODULE, &error, options));
}

// An asymmetric picture with black stretches, lit stretches, and stretches lit at one edge only.
std::vector<uint32_t> Picture(int width, int height, ptrdiff_t pitch) {
    std::vector<uint32_t> p(static_cast<size_t>(height) * static_cast<size_t>(pitch), 0u);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The lit stretch of 64 pixels moves with the row: x 0 to 63 in row 0, 128 to 191 in
            // row 1, 64 to 127 in row 2. Columns 63, 64 and width - 1 are lit in all rows, which
            // puts lone lit pixels at the edges of stretches that are otherwise black.
            const bool lit = (x / 64 + y) % 3 == 0 || x == 63 || x == 64 || x == width - 1;
            p[static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x)] =
                lit ? seed : 0u;
        }
    return p;
}

// The frame as TreatFrame leaves it after `times` treatments, row by row.
std::vector<uint32_t> Treated(hostkit::FrameTreatment t, std::vector<uint32_t> p, uint64_t times) {
    for (uint64_t i = 0; i < times; ++i) hostkit::TreatFrame(t, p.data(), p.size());
    return p;
}

// Once resolved, keep alone decides: a fade of 0 is clearing and a fade of 1 persisting.
TEST(FrameTreatment, KeepAloneDecides) {
    EXPECT_EQ(hostkit::FadeTreatment(0.0), hostkit::kClearTreatment);
    EXPECT_EQ(hostkit::FadeTreatment(1.0), hostkit::kPersistTreatment);
    // The share is rounded to a whole number of 256ths: 0.001 x 256 = 0.256 gives 0, 0.002 x 256 =
    // 0.512 gives 1, and 0.999 x 256 = 255.744 gives 256, which persists.
    EXPECT_TRUE(hostkit::FadeTreatment(0.001).clears());  // under half a 256th
    EXPECT_FALSE(hostkit::FadeTreatment(0.002).clears());
    EXPECT_TRUE(hostkit::FadeTreatment(0.999).persists());
}

// The strided loop against TreatFrame applied `times` over, for every pitch a host hands it:
// its own frame, a player's wider rows, rows upward in memory, in place, onto a black buffer
// and onto one holding an older picture.
TEST(TreatFrameInto, IsTreatFrameAppliedTimesOverForEveryLayout) {
    const int width = 150, height = 7;  // stretches of 64, 64 and 22 pixels
    const std::vector<uint32_t> source = Picture(width, height, width);
    // Keeps 0 and 256 are clearing and persisting, 1 and 255 their nearest neighbours, and 192 an
    // ordinary fade. At keep 255 a byte above 0 loses exactly 1 per treatment, so 300 treatments
    // bring even 255 down to black.
    for (const hostkit::FrameTreatment t :
         {hostkit::FrameTreatment{0}, hostkit::FrameTreatment{1}, hostkit::FrameTreatment{192},
          hostkit::FrameTreatment{255}, hostkit::FrameTreatment{256}})
        for (const uint64_t times : {0u, 1u, 3u, 300u}) {
            const std::vector<uint32_t> want = Treated(t, source, times);
            for (const ptrdiff_t pitch :
                 {ptrdiff_t{width}, ptrdiff_t{width + 13}, -ptrdiff_t{width + 5}})
                for (const bool black : {true, false}) {
                    const size_t rows =
                        static_cast<size_t>(height) * static_cast<size_t>(std::abs(pitch));
                    std::vector<uint32_t> out(rows, black ? 0u : 0xDEADBEEFu);
                    // With a negative pitch, row 0 is the last one in memory. For pitch -155 the
                    // buffer has 7 x 155 = 1085 pixels, the origin is 1085 - 155 = 930, and row 6
                    // lies at 930 - 6 x 155 = 0.
                    uint32_t *origin = pitch > 0 ? out.data() : out.data() + rows + pitch;
                    hostkit::TreatFrameInto(t, source.data(), width, origin, pitch, width, height,
                                            times, black);
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x)
                            ASSERT_EQ(origin[y * pitch + x],
                                      want[static_cast<size_t>(y * width + x)])
                                << "keep " << t.keep << ", " << times << " times, pitch " << pitch
                                << (black ? ", black" : ", old picture") << ", pixel " << x << ","
                                << y;
                    // The pixel looked at is the first one past each row, column 150. The
                    // old-picture fill is the telling case, since a stray black write would change
                    // it.
                    if (pitch > width) {  // the gap between width and pitch is never written
                        for (int y = 0; y < height; ++y)
                            ASSERT_EQ(origin[y * pitch + width], black ? 0u : 0xDEADBEEFu);
                    }
                }
            std::vector<uint32_t> in_place = source;
            hostkit::TreatFrameInto(t, in_place.data(), width, in_place.data(), width, width,
                                    height, times);
            EXPECT_EQ(in_place, want) << "in place, keep " << t.keep << ", " << times << " times";
        }
}

TEST(FrameKeeper, TheFirstFrameStartsBlackAndLaterOnesCarryTheAfterglow) {
    const int width = 70, height = 3;
    const std::vector<uint32_t> last = Picture(width, height, width);
    const hostkit::FrameTreatment fade = hostkit::kDefaultTreatment;
    hostkit::FrameKeeper keeper(fade);
    EXPECT_FALSE(keeper.started());

    std::vector<uint32_t> frame = last;  // even a lit buffer starts black for the first frame
    keeper.Ready(frame.data(), width, width, height);
    EXPECT_EQ(frame, std::vector<uint32_t>(last.size(), 0u));
    EXPECT_TRUE(keeper.started());
    frame = last;
    keeper.Ready(frame.data(), width, width, height, 2);
    EXPECT_EQ(frame, Treated(fade, last, 2));

    std::vector<uint32_t> to(last.size(), 0xDEADBEEFu);
    keeper.ReadyInto(last.data(), width, to.data(), width, width, height);
    EXPECT_EQ(to, Treated(fade, last, 1));
    keeper.ReadyInto(nullptr, 0, to.data(), width, width, height);  // no last frame to read
    EXPECT_EQ(to, std::vector<uint32_t>(last.size(), 0u));

    keeper.Restart();
    EXPECT_FALSE(keeper.started());
    // The step before left `to` black, so without this refill the check for a black first frame
    // would pass even if nothing were written.
    std::fill(to.begin(), to.end(), 0xDEADBEEFu);
    keeper.ReadyInto(last.data(), width, to.data(), width, width, height);
    EXPECT_EQ(to, std::vector<uint32_t>(last.size(), 0u));
    // Changing the treatment does not restart the keeper: the next frame carries the last picture
    // over, and nine rounds of persisting leave it as it was.
    keeper.SetTreatment(hostkit::kPersistTreatment);
    keeper.ReadyInto(last.data(), width, to.data(), width, width, height, 9);
    EXPECT_EQ(to, last);
}

TEST(ResolveTreatment, EachHostsPairRule) {
    using R = hostkit::TreatmentRequest;
    const hostkit::TreatmentSpelling cli;
    const hostkit::TreatmentSpelling vlc{"--corvantile-fade", "--corvantile-clear",
                                         "--corvantile-persist"};
    // The rules differ where a fade meets a flag: kRefuseAny refuses any two settings together,
    // while kFlagsWin lets clear or persist override the fade. Clear with persist is refused under
    // both. With nothing set the keep is 192; a fade of 0.5 gives 0.5 x 256 = 128.
    const struct {
        const char *what;
        R request;
        hostkit::PairRule rule;
        const hostkit::TreatmentSpelling &spelling;
        bool ok;
        uint32_t keep;      // when ok
        const char *error;  // when not
    } cases[] = {
        {"nothing set", R{}, hostkit::PairRule::kRefuseAny, cli, true, 192, ""},
        {"fade", R{0.5, false, false}, hostkit::PairRule::kRefuseAny, cli, true, 128, ""},
        {"fade 1", R{1.0, false, false}, hostkit::PairRule::kRefuseAny, cli, true, 256, ""},
        {"clear", R{{}, true, false}, hostkit::PairRule::kRefuseAny, cli, true, 0, ""},
        {"persist", R{{}, false, true}, hostkit::PairRule::kRefuseAny, cli, true, 256, ""},
        {"fade and clear", R{0.5, true, false}, hostkit::PairRule::kRefuseAny, cli, false, 0,
         "choose one of --fade, --clear and --persist"},
        {"fade and persist", R{0.5, false, true}, hostkit::PairRule::kRefuseAny, cli, false, 0,
         "choose one of --fade, --clear and --persist"},
        {"clear and persist", R{{}, true, true}, hostkit::PairRule::kRefuseAny, cli, false, 0,
         "choose one of --fade, --clear and --persist"},
        {"VLC: clear over fade", R{0.5, true, false}, hostkit::PairRule::kFlagsWin, vlc, true, 0,
         ""},
        {"VLC: persist over fade", R{0.5, false, true}, hostkit::PairRule::kFlagsWin, vlc, true,
         256, ""},
        {"VLC: fade", R{0.25, false, false}, hostkit::PairRule::kFlagsWin, vlc, true, 64, ""},
        {"VLC: clear and persist", R{0.5, true, true}, hostkit::PairRule::kFlagsWin, vlc, false, 0,
         "choose one of --corvantile-clear and --corvantile-persist"},
    };
    for (const auto &c : cases) {
        // This starting keep matches no row of the table, so a success reported without a result
        // written is caught.
        hostkit::FrameTreatment t{12345};
        std::string error;
        EXPECT_EQ(hostkit::ResolveTreatment(c.request, c.rule, c.spelling, &t, &error), c.ok)
            << c.what;
        if (c.ok) {
            EXPECT_EQ(t.keep, c.keep) << c.what;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
}

// Frame k starts at sample floor(k x rate x den / num). For 48000 Hz at 30000/1001, frame 1 is at
// 1601.6, so 1601. Working from k keeps the rounding from adding up: 1000 steps of 1601 would fall
// 600 samples short of frame 1000 at 1601600.
TEST(FrameClock, FrameStartIsFloorOfKTimesRateOverFps) {
    const struct {
        int64_t rate;
        hostkit::FrameRate fps;
        int64_t k, start;
    } cases[] = {
        {44100, {30, 1}, 1, 1470},
        {44100, {30, 1}, 299, 299 * 1470},
        {44100, {25, 1}, 7, 12348},
        {48000, {30000, 1001}, 1, 1601},        // 1601.6
        {48000, {30000, 1001}, 1000, 1601600},  // exactly
        {48000, {30000, 1001}, 1001, 1603201},  // 1603201.6
        {44100, {60, 1}, 3, 2205},
        {8000, {7, 3}, 5, 17142},  // 17142.86
        // 53 years of 60000/1001 video of 192 kHz audio: k x rate x den needs more than 64 bits.
        {192000, {60000, 1001}, 100000000000, 320320000000000},
    };
    for (const auto &c : cases) {
        const hostkit::FrameClock clock(c.rate, c.fps);
        EXPECT_EQ(clock.FrameStart(c.k), c.start)
            << c.rate << " Hz at " << c.fps.num << "/" << c.fps.den << ", frame " << c.k;
    }
}

// Both inverses are pinned by the frame starts around a position e. FramesBefore(e) counts the
// frames that start before e; FrameAt(e) is the last frame that starts at or before it. At 44100
// Hz and 30 fps, e = 1470 gives 1 and 1, and e = 1471 gives 2 and 1.
TEST(FrameClock, FramesBeforeAndFrameAtInvertFrameStart) {
    for (const auto &[rate, fps] : {std::pair<int64_t, hostkit::FrameRate>{44100, {30, 1}},
                                    {48000, {30000, 1001}},
                                    {8000, {7, 3}},
                                    {1000, {1000, 1}},
                                    {44100, {240, 1}}}) {
        const hostkit::FrameClock clock(rate, fps);
        // Position 0 stands apart because the loop looks at FrameStart(n - 1), and n is 0 here.
        // From e = 1 on, frame 0 starts before e, so n is at least 1.
        EXPECT_EQ(clock.FramesBefore(0), 0);
        for (int64_t e = 1; e < 3 * rate; e += 97) {
            const int64_t n = clock.FramesBefore(e);
            ASSERT_LT(clock.FrameStart(n - 1), e) << rate << " Hz, end " << e;
            ASSERT_GE(clock.FrameStart(n), e) << rate << " Hz, end " << e;
            const int64_t at = clock.FrameAt(e);
            ASSERT_LE(clock.FrameStart(at), e) << rate << " Hz, at " << e;
            ASSERT_GT(clock.FrameStart(at + 1), e) << rate << " Hz, at " << e;
        }
    }
}

}  // namespace
