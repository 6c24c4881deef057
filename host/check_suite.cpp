/*
 * Runs one named check against a loadable module in the current process and sends progress and a
 * verdict to the parent as text lines. RunCheckHere installs the fault reporter, finds the check
 * in kChecks and makes sure that some verdict is sent. Most checks open the module through
 * OpenModule, call prepare, then render generated sample blocks into frames and compare the pixels
 * with canaries or with earlier frames. A case line goes out before a risky step, so that when the
 * module crashes the last one tells what was being tried. The blocks and the sampled frame sizes
 * follow from the seed in the options, so a failure can be repeated.
 */
#include "host/check_suite.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/check_platform.h"
#include "corvantile/module_abi.h"

namespace corvantile::host::check {

void Reporter::Case(const std::string &text) {
    WriteToParent("case " + text);
}

// Six significant digits: 1234.5678 under the key noise_us is sent as "value noise_us 1234.57".
void Reporter::Value(const std::string &key, double value) {
    char number[64];
    std::snprintf(number, sizeof number, "%.6g", value);
    WriteToParent("value " + key + " " + number);
}

void Reporter::Pass(const std::string &detail) {
    // The first verdict wins. Pass, Fail and Skip share this flag, so a later call of any of them
    // sends nothing.
    if (decided_) return;
    decided_ = true;
    WriteToParent("pass " + detail);
}

void Reporter::Fail(const std::string &reason) {
    if (decided_) return;
    decided_ = true;
    WriteToParent("fail " + reason);
}

// Used where a check can't start because of something that another check already reports as a
// failure, so one fault in the module doesn't show up as many.
void Reporter::Skip(const std::string &reason) {
    if (decided_) return;
    decided_ = true;
    WriteToParent("skip " + reason);
}

namespace {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
Format(const char *format, ...) {
    // Longer results are cut to 511 characters. Text of unbounded length, such as a loader error,
    // is therefore joined on outside Format in several places.
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

// splitmix64: the same battery for a seed on every platform and library.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        // The added constant is odd, so the state passes through all 2^64 values before it
        // repeats, and any seed will do, zero included.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n - 1
    int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }

  private:
    uint64_t state_;
};

// ---- sample blocks ----

enum BlockKind { kZeroBlock, kLowBlock, kHighBlock, kAlternatingBlock, kSmoothBlock, kNoiseBlock };
// Must match the number of BlockKind values. The kinds index kBlockNames and the block arrays in
// the checks, so a new kind needs a name at the same position.
constexpr int kBlockKinds = 6;
const char *const kBlockNames[kBlockKinds] = {
    "zero", "all -128", "all 127", "alternating 127/-128", "smooth", "noise"};

// The same kind and seed give the same block. Clearing the whole structure first leaves everything
// besides the samples zero.
void FillBlock(int kind, uint64_t seed, SampleBlock *block) {
    std::memset(block, 0, sizeof *block);
    Random random(seed);
    for (int channel = 0; channel < 2; ++channel) {
        // The second channel runs 100 steps ahead, a quarter of the smooth wave's period of 400,
        // so the two channels differ.
        const int offset = channel * 100 + static_cast<int>(seed % 400);
        for (int k = 0; k < 512; ++k) {
            int value = 0;
            switch (kind) {
                case kZeroBlock: value = 0; break;
                case kLowBlock: value = -128; break;
                case kHighBlock: value = 127; break;
                // Even samples are 127 and odd ones -128, the largest jump a signed byte allows.
                case kAlternatingBlock: value = (k & 1) != 0 ? -128 : 127; break;
                case kSmoothBlock: {
                    // A triangle wave of slope 3 through -100..100: short moves that sweep across
                    // the margins (a sample of +-64 lands on the frame's edge).
                    const int t = (3 * k + offset) % 400;
                    // Rises from -100 at t = 0 to 99 at t = 199, then falls from 100 at t = 200 to
                    // -99 at t = 399, so it wraps round without a jump.
                    value = t < 200 ? t - 100 : 300 - t;
                    break;
                }
                // The low byte, 0 to 255, is shifted to -128 to 127. The generator isn't restarted
                // for the second channel, which therefore gets other noise.
                default: value = static_cast<int>(random.Next() & 0xFF) - 128; break;
            }
            block->samples[channel][k] = static_cast<int8_t>(value);
        }
    }
}

// ---- the module under test ----

struct Module {
    // The entry points lie inside the loaded library, so they must not be called once CloseModule
    // has run.
    void *library = nullptr;
    QueryModuleEntry query = nullptr;
    ModuleRecord *record = nullptr;
    PrepareEntry prepare = nullptr;
    RenderEntry render = nullptr;
};

// Opens MODULE and reads its record; on failure reports the verdict and returns false.
bool OpenModule(const SuiteOptions &options, Reporter &reporter, Module *module) {
    reporter.Case("loading the module");
    std::string error;
    module->library = OpenLibrary(options.module, &error);
    if (module->library == nullptr) {
        reporter.Fail("cannot load the module: " + error);
        return false;
    }
    module->query =
        reinterpret_cast<QueryModuleEntry>(LibrarySymbol(module->library, "QueryModule"));
    if (module->query == nullptr) {
        reporter.Fail("the module does not export QueryModule");
        return false;
    }
    reporter.Case("QueryModule");
    module->record = module->query();
    if (module->record == nullptr) {
        // A missing record is a skip here and a failure in CheckRecord, while a module that can't
        // be loaded or lacks the export fails in both.
        reporter.Skip("QueryModule returned no record (see the record check)");
        return false;
    }
    module->prepare = module->record->prepare;
    module->render = module->record->render;
    if (module->prepare == nullptr || module->render == nullptr) {
        reporter.Skip("the record has no prepare or no render entry (see the record check)");
        return false;
    }
    return true;
}

// Resetting the structure makes a second close harmless and lets CheckBehaviour load into the same
// object again.
void CloseModule(Module *module) {
    if (module->library != nullptr) CloseLibrary(module->library);
    *module = Module{};
}

// ---- frames ----

// The pixels the module may change: columns x0 .. x1 - 1 of rows y0 .. y1 - 1.
struct Writable {
    // The defaults describe an empty area, in which no pixel may change.
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// With the corvantile option a margin of three pixels on each side is off limits. A 100x80 frame
// leaves columns 3 to 96 and rows 3 to 76 open, and a 7x7 frame leaves the single pixel at 3,3. If
// either side is 6 or less the area stays empty, so the whole frame must remain untouched.
Writable WritableArea(bool corvantile, int32_t width, int32_t height) {
    Writable area;
    if (!corvantile) {
        area.x1 = width;
        area.y1 = height;
    } else if (width > 6 && height > 6) {
        area.x0 = 3;
        area.x1 = width - 3;
        area.y0 = 3;
        area.y1 = height - 3;
    }
    return area;
}

const char *WritableText(bool corvantile) {
    return corvantile ? "only columns 3 to width-4 of rows 3 to height-4 may change"
                      : "only the frame's own pixels may change";
}

size_t Stride(int32_t pitch) {
    // Widening before the negation keeps the lowest 32-bit value from overflowing.
    return static_cast<size_t>(pitch < 0 ? -static_cast<int64_t>(pitch) : pitch);
}

// Pixels from the frame's lowest address to its highest: every row at the pitch, the last one in
// memory only width wide.
size_t FramePixels(int32_t width, int32_t height, int32_t pitch) {
    if (width <= 0 || height <= 0) return 0;
    // A 100x80 frame with pitch 128 spans 79 * 128 + 100 = 10212 pixels. The sign of the pitch
    // makes no difference to the span.
    return static_cast<size_t>(height - 1) * Stride(pitch) + static_cast<size_t>(width);
}

// A frame in ordinary memory, for the checks that compare frames.
struct Frame {
    int32_t width = 0, height = 0, pitch = 0;
    std::vector<uint32_t> memory;

    // At least one word is allocated, so an empty frame still has a real address to pass to
    // render.
    Frame(int32_t w, int32_t h, int32_t p)
        : width(w), height(h), pitch(p), memory(std::max<size_t>(FramePixels(w, h, p), 1), 0) {}
    // With a negative pitch, row 0 lies highest in memory and later rows go down from it. For
    // 160x120 with pitch -160, it starts at word 119 * 160 = 19040.
    uint32_t *Row0() {
        return memory.data() +
               (pitch < 0 && height > 0 ? static_cast<size_t>(height - 1) * Stride(pitch) : 0);
    }
    // The row is widened before it is multiplied, so a negative pitch steps backwards from Row0.
    // Coordinates aren't checked against the frame's size.
    uint32_t At(int32_t x, int32_t y) { return Row0()[static_cast<ptrdiff_t>(y) * pitch + x]; }
    void Clear() { std::fill(memory.begin(), memory.end(), 0u); }
};

// The first pixel where two frames of one geometry differ; false when they are equal.
bool FirstDifference(Frame &a, Frame &b, int32_t *x, int32_t *y) {
    // Goes row by row from the top and looks only at pixels inside the width, not at the gap up to
    // the pitch. The coordinates are left alone when the frames are equal, and the size is taken
    // from the first frame, so both must share it.
    for (int32_t row = 0; row < a.height; ++row)
        for (int32_t column = 0; column < a.width; ++column)
            if (a.At(column, row) != b.At(column, row)) {
                *x = column;
                *y = row;
                return true;
            }
    return false;
}

std::string Geometry(int32_t width, int32_t height, int32_t pitch) {
    return Format("%dx%d pitch %d", width, height, pitch);
}

// The value depends on the word's index, so neighbouring words hold different patterns. It can be
// worked out again at any time, which spares the checks a stored copy of the memory they guard.
uint32_t Canary(size_t index) {
    uint32_t x = static_cast<uint32_t>(index) * 0x9E3779B9u ^ 0xA5C3E1F7u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return x;
}

// A frame placed in guard-paged memory so that its highest pixel is the last word before the
// trailing guard page; what lies below its lowest pixel down to the leading guard page is slack.
struct GuardedFrame {
    GuardedRegion region;
    int32_t width = 0, height = 0, pitch = 0;
    size_t slack = 0;   // pixels before the frame's lowest address
    size_t pixels = 0;  // the frame's span in pixels
    // Start of the usable region. Canary indexes count from here, slack included, and not from the
    // frame's first pixel.
    uint32_t *words = nullptr;
    uint32_t *row0 = nullptr;
};

// On success the caller has to unmap the region. With 4096-byte pages, a 7x7 frame of pitch 7 has
// 49 pixels in a region of 1024 words, so slack is 975 and the last pixel is word 1023. A frame
// without pixels gets no usable memory at all, so any access near it faults.
bool MapFrame(int32_t width, int32_t height, int32_t pitch, GuardedFrame *frame) {
    frame->width = width;
    frame->height = height;
    frame->pitch = pitch;
    frame->pixels = FramePixels(width, height, pitch);
    if (!MapGuarded(frame->pixels * sizeof(uint32_t), &frame->region)) return false;
    frame->words = reinterpret_cast<uint32_t *>(frame->region.data);
    frame->slack = frame->region.size / sizeof(uint32_t) - frame->pixels;
    uint32_t *lowest = frame->words + frame->slack;
    // For a negative pitch, render expects the address of the top row, which is the last one in
    // memory.
    frame->row0 =
        pitch < 0 && height > 0 ? lowest + static_cast<size_t>(height - 1) * Stride(pitch) : lowest;
    return true;
}

// Calls visit(index) for every word of the region the module must leave alone.
template <typename Visit>
bool ForEachProtected(const GuardedFrame &frame, const Writable &area, Visit visit) {
    // The slack comes first, then the frame in memory order. A visitor that returns false ends the
    // walk, and the false is passed on to the caller.
    for (size_t i = 0; i < frame.slack; ++i)
        if (!visit(i)) return false;
    const size_t stride = Stride(frame.pitch);
    const size_t rows = frame.pixels > 0 ? static_cast<size_t>(frame.height) : 0;
    for (size_t r = 0; r < rows; ++r) {
        const size_t base = frame.slack + r * stride;
        // Rows are walked by rising address. With a negative pitch that is from the bottom up: at
        // height 120, memory row 0 is frame row 119.
        const int32_t y =
            frame.pitch >= 0 ? static_cast<int32_t>(r) : frame.height - 1 - static_cast<int32_t>(r);
        // The row that is last in memory has no gap behind it; reading on up to the pitch would
        // run into the guard page.
        const size_t length = r + 1 == rows ? static_cast<size_t>(frame.width) : stride;
        const bool open_row = y >= area.y0 && y < area.y1;
        for (size_t c = 0; c < length; ++c) {
            if (open_row && c >= static_cast<size_t>(area.x0) && c < static_cast<size_t>(area.x1)) {
                // Jumps over the writable columns. In a 100-wide frame with margins, c goes from 3
                // to 96 and the loop's increment makes it 97, the next protected column.
                c = static_cast<size_t>(area.x1) - 1;
                continue;
            }
            if (!visit(base + c)) return false;
        }
    }
    return true;
}

// Turns a word index from ForEachProtected back into a position. With slack 975 and stride 7,
// index 985 is 10 words into the frame, so memory row 1, column 3.
std::string DescribeWord(const GuardedFrame &frame, size_t index) {
    if (index < frame.slack)
        return Format("the word %llu pixels below the frame's lowest address",
                      static_cast<unsigned long long>(frame.slack - index));
    const size_t stride = Stride(frame.pitch);
    const size_t r = (index - frame.slack) / stride;
    const size_t c = (index - frame.slack) % stride;
    const int32_t y =
        frame.pitch >= 0 ? static_cast<int32_t>(r) : frame.height - 1 - static_cast<int32_t>(r);
    if (c < static_cast<size_t>(frame.width))
        return Format("column %llu of row %d", static_cast<unsigned long long>(c), y);
    return Format("column %llu of row %d, in the gap between the width and the pitch",
                  static_cast<unsigned long long>(c), y);
}

// ---- record ----

std::string EntryName(int index) {
    // The order must match RecordWords, because CheckRecord uses one index for both.
    static const char *const names[] = {"version",    "name",        "request_mask", "prepare",
                                        "render",     "aux_entry_1", "aux_entry_2",  "aux_entry_3",
                                        "reserved_1", "reserved_2"};
    return names[index];
}

// The ten words of a record as integers, for comparing two calls field by field.
void RecordWords(const ModuleRecord &r, uintptr_t words[10]) {
    words[0] = r.version;
    words[1] = reinterpret_cast<uintptr_t>(r.name);
    words[2] = r.request_mask;
    words[3] = reinterpret_cast<uintptr_t>(r.prepare);
    words[4] = reinterpret_cast<uintptr_t>(r.render);
    words[5] = reinterpret_cast<uintptr_t>(r.aux_entry_1);
    words[6] = reinterpret_cast<uintptr_t>(r.aux_entry_2);
    words[7] = reinterpret_cast<uintptr_t>(r.aux_entry_3);
    words[8] = reinterpret_cast<uintptr_t>(r.reserved_1);
    words[9] = reinterpret_cast<uintptr_t>(r.reserved_2);
}

// Opens the library directly rather than through OpenModule, because a null record or a null entry
// has to fail here instead of being skipped.
void CheckRecord(const SuiteOptions &options, Reporter &reporter) {
    reporter.Case("loading the module");
    std::string error;
    void *library = OpenLibrary(options.module, &error);
    if (library == nullptr) return reporter.Fail("cannot load the module: " + error);
    void *by_name = LibrarySymbol(library, "QueryModule");
    if (by_name == nullptr) return reporter.Fail("the module does not export QueryModule");
    std::string where = "QueryModule exported by name";
    if (PlatformHasOrdinals()) {
        void *by_ordinal = LibraryOrdinal(library, 1);
        if (by_ordinal == nullptr) return reporter.Fail("nothing is exported at ordinal 1");
        // Both lookups must lead to the same address, so that a caller using the ordinal gets the
        // same function as one using the name.
        if (by_ordinal != by_name)
            return reporter.Fail("ordinal 1 is not QueryModule, another export is");
        where += " and at ordinal 1";
    }
    auto query = reinterpret_cast<QueryModuleEntry>(by_name);
    reporter.Case("first QueryModule call");
    ModuleRecord *first = query();
    if (first == nullptr) return reporter.Fail("QueryModule returned a null record");
    uintptr_t words[10];
    // Copied before the second call. Both calls should return the same address, so comparing
    // through the two pointers would compare the record with itself and miss a change.
    RecordWords(*first, words);
    reporter.Case("second QueryModule call");
    ModuleRecord *second = query();
    if (second != first) return reporter.Fail("a second QueryModule call returned another address");
    uintptr_t again[10];
    RecordWords(*second, again);
    for (int i = 0; i < 10; ++i)
        if (words[i] != again[i])
            return reporter.Fail(
                Format("%s changed between two QueryModule calls (0x%llx, then 0x%llx)",
                       EntryName(i).c_str(), static_cast<unsigned long long>(words[i]),
                       static_cast<unsigned long long>(again[i])));
    const ModuleRecord &r = *first;
    if (r.prepare == nullptr) return reporter.Fail("the prepare entry is null");
    if (r.render == nullptr) return reporter.Fail("the render entry is null");
    // Without the corvantile option only the two entry points are required; the name, version and
    // request mask are reported but not judged.
    if (!options.corvantile) {
        std::string name = "(no name)";
        if (r.name != nullptr) {
            // A bad name pointer would fault on reading, so this step gets its own case line
            // first.
            reporter.Case("reading the display name");
            // Reads at most 64 characters, so a name without a terminator can't make this run on.
            name = "\"" + std::string(r.name, strnlen(r.name, 64)) + "\"";
        }
        return reporter.Pass(Format(
            "%s; %s, version %u, request mask %u; the same record on both calls", where.c_str(),
            name.c_str(), static_cast<unsigned>(r.version), static_cast<unsigned>(r.request_mask)));
    }
    if (r.version != 0)
        return reporter.Fail(Format("version is %u, expected 0", static_cast<unsigned>(r.version)));
    if (r.name == nullptr) return reporter.Fail("name is null, expected \"Corvantile\"");
    reporter.Case("reading the display name");
    // Eleven characters cover the ten letters and the terminator, so a longer name that merely
    // begins the same way is rejected.
    if (std::strncmp(r.name, "Corvantile", 11) != 0)
        return reporter.Fail("name is \"" + std::string(r.name, strnlen(r.name, 64)) +
                             "\", expected \"Corvantile\"");
    if (r.request_mask != 7)
        return reporter.Fail(
            Format("request_mask is %u, expected 7", static_cast<unsigned>(r.request_mask)));
    if (r.aux_entry_1 == nullptr || r.aux_entry_2 == nullptr || r.aux_entry_3 == nullptr)
        return reporter.Fail("an auxiliary entry is null");
    if (r.aux_entry_1 != r.aux_entry_2 || r.aux_entry_2 != r.aux_entry_3)
        return reporter.Fail(
            "the three auxiliary entries differ, expected one acknowledging entry");
    const uintptr_t prepare = words[3], render = words[4], aux = words[5];
    // The three auxiliary slots are known to be equal by now, so comparing one of them is enough.
    if (prepare == render || aux == prepare || aux == render)
        return reporter.Fail(
            "prepare, render and the auxiliary entry are not three distinct functions");
    if (r.reserved_1 != nullptr || r.reserved_2 != nullptr)
        return reporter.Fail("a reserved word is not null");
    reporter.Pass(where +
                  "; the same address and words on both calls; version 0, \"Corvantile\", "
                  "request mask 7, prepare, render, one auxiliary entry in three slots, "
                  "two null reserved words");
}

// ---- bounds ----

struct FrameShape {
    int32_t width, height, pitch;
};

// Returns 963 shapes: 17 * 17 small sizes and 32 larger ones, each with three pitches. Draws are
// taken in a fixed order, so adding or moving one changes all later shapes for the same seed.
std::vector<FrameShape> BoundsShapes(Random &random, int *small, int *sampled) {
    std::vector<FrameShape> shapes;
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
    auto size = [&random](int i) {
        // Even numbers draw evenly from 0 to 4096. Odd ones pick a power of two first and then a
        // value below the next: 5 bits give 32 to 63, and 11 bits give 2048 to 4095.
        if ((i & 1) == 0) return random.Below(4097);
        const int bits = random.Below(12);
        return (1 << bits) + random.Below(1 << bits);  // 2^b .. 2^(b+1) - 1
    };
    for (int i = 0; i < 28; ++i) {
        // Passing i and i + 1 means that one side is drawn evenly and the other by powers of two,
        // with the roles swapping from one size to the next.
        int32_t w = std::min(size(i), 4096), h = std::min(size(i + 1), 4096);
        sizes.push_back({w, h});
    }
    for (const auto &[w, h] : sizes) {
        shapes.push_back({w, h, w});
        shapes.push_back({w, h, w + 1 + random.Below(64)});
        // Below may return 0, so this pitch is sometimes exactly the width, whereas the one above
        // is always wider.
        shapes.push_back({w, h, -(w + random.Below(64))});
    }
    *sampled = static_cast<int>(sizes.size());
    return shapes;
}

// Each of the 963 shapes is rendered with all six blocks, 5778 renders in a full run. Accesses
// beyond the mapped pages fault and are named by the fault zones; stray writes inside them are
// found by comparing canaries after each render.
void CheckBounds(const SuiteOptions &options, Reporter &reporter) {
    Module module;
    if (!OpenModule(options, reporter, &module)) return;
    reporter.Case("prepare");
    module.prepare();

    // Each block ends on the last byte before a guard page and is read-only: reading past its
    // 1028 bytes or writing to it faults.
    GuardedRegion blocks[kBlockKinds];
    const SampleBlock *block_at[kBlockKinds];
    for (int kind = 0; kind < kBlockKinds; ++kind) {
        if (!MapGuarded(sizeof(SampleBlock), &blocks[kind]))
            return reporter.Fail("cannot map guard-paged memory for a sample block");
        // Counting back from the end of the region puts the last byte against the guard page. With
        // 4096-byte pages and 1028 bytes, the block starts at offset 3068.
        auto *block = reinterpret_cast<SampleBlock *>(blocks[kind].data + blocks[kind].size -
                                                      sizeof(SampleBlock));
        FillBlock(kind, options.seed, block);
        // Comes after FillBlock, which would fault on a read-only page.
        ProtectReadOnly(blocks[kind]);
        block_at[kind] = block;
    }

    Random random(options.seed);
    int small = 0, sampled = 0;
    const std::vector<FrameShape> shapes = BoundsShapes(random, &small, &sampled);
    const size_t page = PageSize();
    long renders = 0;
    for (const FrameShape &shape : shapes) {
        GuardedFrame frame;
        if (!MapFrame(shape.width, shape.height, shape.pitch, &frame))
            return reporter.Fail("cannot map guard-paged memory for a " +
                                 Geometry(shape.width, shape.height, shape.pitch) + " frame");
        const Writable area = WritableArea(options.corvantile, shape.width, shape.height);
        // Only protected words get a canary. The writable pixels start as the zeros of fresh
        // memory and then carry over from one block to the next.
        ForEachProtected(frame, area, [&frame](size_t i) {
            frame.words[i] = Canary(i);
            return true;
        });
        for (int kind = 0; kind < kBlockKinds; ++kind) {
            const FaultZone zones[] = {
                {frame.region.data - page, frame.region.data, "the guard page below the frame"},
                {frame.region.data + frame.region.size,
                 frame.region.data + frame.region.size + page, "the guard page above the frame"},
                {blocks[kind].data, blocks[kind].data + blocks[kind].size + page,
                 "the sample block (read-only, and only 1028 bytes long)"},
            };
            // Set again for each block, because the third zone follows the block being passed. It
            // takes in the guard page behind the block, so an overread is blamed on the block too.
            SetFaultZones(zones, 3);
            reporter.Case(Geometry(shape.width, shape.height, shape.pitch) + " block " +
                          kBlockNames[kind]);
            const int32_t result =
                module.render(frame.row0, shape.width, shape.height, shape.pitch, block_at[kind]);
            ++renders;
            if (result != 1) {
                UnmapGuarded(&frame.region);
                return reporter.Fail(Format("render returned %d, expected 1", result));
            }
            size_t changed = 0;
            // Stops at the first word that no longer holds its canary and keeps the index for the
            // message.
            const bool clean = ForEachProtected(frame, area, [&frame, &changed](size_t i) {
                if (frame.words[i] == Canary(i)) return true;
                changed = i;
                return false;
            });
            if (!clean) {
                const std::string where = DescribeWord(frame, changed);
                // The description and both values are taken before the frame is unmapped, since
                // the changed word can't be read afterwards.
                const uint32_t was = Canary(changed), now = frame.words[changed];
                UnmapGuarded(&frame.region);
                return reporter.Fail(Format("render changed %s from 0x%08x to 0x%08x; %s",
                                            where.c_str(), was, now,
                                            WritableText(options.corvantile)));
            }
        }
        // Cleared before the unmapping, so a later fault isn't blamed on a frame that no longer
        // exists.
        SetFaultZones(nullptr, 0);
        UnmapGuarded(&frame.region);
    }
    for (GuardedRegion &block : blocks) UnmapGuarded(&block);
    CloseModule(&module);
    reporter.Pass(Format(
        "%ld renders between guard pages: %d frames of every size up to 16x16 and %d frames of %d "
        "sampled sizes up to 4096x4096, each size with pitch = width, > width and negative, "
        "%d sample blocks; render returned 1 and %s (seed %llu)",
        renders, small, static_cast<int>(shapes.size()) - small, sampled, kBlockKinds,
        options.corvantile ? "nothing outside columns 3 to width-4 of rows 3 to height-4 changed"
                           : "nothing outside the frame changed",
        static_cast<unsigned long long>(options.seed)));
}

// ---- behaviour ----

struct Scene {
    FrameShape shape;
    int block;
};

// The frames from the first load are the reference: a repeated render, a second prepare and a
// second load must all reproduce them. The steps depend on their order, because the render before
// prepare has to meet a freshly loaded module.
void CheckBehaviour(const SuiteOptions &options, Reporter &reporter) {
    Module module;
    if (!OpenModule(options, reporter, &module)) return;
    // Together these cover a pitch equal to the width, a wider one and a negative one, along with
    // smooth, noisy and all-zero blocks.
    const Scene scenes[] = {{{256, 200, 256}, kSmoothBlock},
                            {{256, 200, 256}, kNoiseBlock},
                            {{203, 157, 211}, kNoiseBlock},
                            {{160, 120, -160}, kSmoothBlock},
                            {{97, 61, 97}, kZeroBlock}};
    const int scene_count = static_cast<int>(sizeof scenes / sizeof scenes[0]);
    SampleBlock blocks[kBlockKinds];
    for (int kind = 0; kind < kBlockKinds; ++kind) FillBlock(kind, options.seed, &blocks[kind]);
    auto name = [&scenes](int i) {
        return Geometry(scenes[i].shape.width, scenes[i].shape.height, scenes[i].shape.pitch) +
               " block " + kBlockNames[scenes[i].block];
    };
    auto render = [&](int i, Frame &frame) {
        return module.render(frame.Row0(), frame.width, frame.height, frame.pitch,
                             &blocks[scenes[i].block]);
    };
    auto blank = [&scenes](int i) {
        return Frame(scenes[i].shape.width, scenes[i].shape.height, scenes[i].shape.pitch);
    };
    int32_t x = 0, y = 0;

    if (options.corvantile) {
        for (int i = 0; i < scene_count; ++i) {
            reporter.Case("render before prepare, " + name(i));
            Frame frame = blank(i);
            // With a pattern instead of zeros, a module that paints black shows up as well.
            for (size_t k = 0; k < frame.memory.size(); ++k) frame.memory[k] = Canary(k);
            Frame before = frame;
            render(i, frame);
            if (FirstDifference(before, frame, &x, &y))
                return reporter.Fail(
                    Format("render before prepare changed column %d of row %d "
                           "(0x%08x to 0x%08x); it has no colours yet",
                           x, y, before.At(x, y), frame.At(x, y)));
        }
    }

    reporter.Case("prepare");
    module.prepare();
    if (options.corvantile) {
        reporter.Case("100x80 pitch 100 block zero, after prepare");
        Frame frame(100, 80, 100);
        module.render(frame.Row0(), 100, 80, 100, &blocks[kZeroBlock]);
        for (int32_t row = 0; row < 80; ++row)
            for (int32_t column = 0; column < 100; ++column) {
                // The pixel expected to turn white is the centre, half of 100 and half of 80.
                // Everything else must keep the zeros the frame started with.
                const uint32_t want = column == 50 && row == 40 ? 0x00FFFFFFu : 0u;
                if (frame.At(column, row) != want)
                    return reporter.Fail(
                        Format("an all-zero block on a 100x80 frame of zeros set "
                               "column %d of row %d to 0x%08x; only column 50 of "
                               "row 40 should change, to 0x00ffffff",
                               column, row, frame.At(column, row)));
            }
    }

    std::vector<Frame> first;
    for (int i = 0; i < scene_count; ++i) {
        reporter.Case("first render, " + name(i));
        first.push_back(blank(i));
        render(i, first.back());
        reporter.Case("second identical render, " + name(i));
        // Starts from the finished frame, not a blank one, so drawing the same block over its own
        // result must leave every pixel as it is.
        Frame again = first.back();
        render(i, again);
        if (FirstDifference(first.back(), again, &x, &y))
            return reporter.Fail(
                Format("a second identical render changed column %d of row %d "
                       "from 0x%08x to 0x%08x",
                       x, y, first.back().At(x, y), again.At(x, y)));
    }

    reporter.Case("prepare called a second time");
    module.prepare();
    for (int i = 0; i < scene_count; ++i) {
        reporter.Case("render after the second prepare, " + name(i));
        // Blank again, like the frame behind the stored result, so the two can be compared pixel
        // by pixel.
        Frame frame = blank(i);
        render(i, frame);
        if (FirstDifference(first[i], frame, &x, &y))
            return reporter.Fail(
                Format("after a second prepare, column %d of row %d is 0x%08x "
                       "where the first gave 0x%08x",
                       x, y, frame.At(x, y), first[i].At(x, y)));
    }

    if (options.corvantile) {
        // The record belongs to the loaded module, so it is read here, before CloseModule below.
        const ModuleRecord &r = *module.record;
        const AuxEntry aux[3] = {r.aux_entry_1, r.aux_entry_2, r.aux_entry_3};
        using AuxWithArguments = int32_t(CORVANTILE_ABI *)(int32_t, void *, int32_t);
        for (int i = 0; i < 3; ++i) {
            if (aux[i] == nullptr) return reporter.Fail(Format("aux_entry_%d is null", i + 1));
            reporter.Case(Format("aux_entry_%d called with no arguments and with three", i + 1));
            // Called bare and then with arguments; the answer must be 1 both times, so it can't
            // depend on what is passed.
            const int32_t bare = aux[i]();
            const auto with =
                reinterpret_cast<AuxWithArguments>(reinterpret_cast<void (*)(void)>(aux[i]));
            const int32_t given = with(-1, &blocks[0], 12345);
            if (bare != 1 || given != 1)
                return reporter.Fail(
                    Format("aux_entry_%d returned %d and %d, expected 1", i + 1, bare, given));
        }
    }

    // The reference frames live in the host's own memory and outlast the unload, which is what
    // makes the comparison with the second load possible.
    CloseModule(&module);
    reporter.Case("loading the module a second time");
    if (!OpenModule(options, reporter, &module)) return;
    module.prepare();
    for (int i = 0; i < scene_count; ++i) {
        reporter.Case("second load, " + name(i));
        Frame frame = blank(i);
        render(i, frame);
        if (FirstDifference(first[i], frame, &x, &y))
            return reporter.Fail(
                Format("a second load gave 0x%08x at column %d of row %d where "
                       "the first gave 0x%08x",
                       frame.At(x, y), x, y, first[i].At(x, y)));
    }
    CloseModule(&module);
    reporter.Pass(
        Format("%sa second identical call changed nothing; prepare twice and a second "
               "load gave identical frames (%d scenes)%s",
               options.corvantile ? "render before prepare changed nothing; " : "", scene_count,
               options.corvantile ? "; the auxiliary entries return 1" : ""));
}

// ---- real-time safety ----

std::string DescribeCalls(const std::vector<CountedCall> &calls) {
    unsigned long total = 0;
    std::string list;
    for (const CountedCall &call : calls) {
        total += call.count;
        if (!list.empty()) list += ", ";
        list += Format("%s %lu (%s)", call.name.c_str(), call.count, call.category.c_str());
    }
    // The list is appended outside Format, which would cut a long one off.
    return Format("render made %lu call%s a real-time thread must not make: ", total,
                  total == 1 ? "" : "s") +
           list;
}

void CheckRealtime(const SuiteOptions &options, Reporter &reporter) {
    Module module;
    if (!OpenModule(options, reporter, &module)) return;
    std::string method, error;
    reporter.Case("setting up the call counter");
    if (!PrepareCallCounting(module.library, &method, &error)) return reporter.Fail(error);
    if (!CallCounterSelfTest(&error)) return reporter.Fail(error);
    reporter.Case("prepare");
    // Runs before any counting starts, so prepare is free to allocate or open files; only render
    // is held to the rule.
    module.prepare();
    // Runs from an empty frame, through 7x7, the smallest with a writable pixel inside the
    // margins, up to 1920x1080.
    const FrameShape shapes[] = {{0, 0, 0},       {7, 7, 7},        {100, 80, 100},
                                 {320, 240, 333}, {640, 480, -640}, {1920, 1080, 1920}};
    SampleBlock blocks[kBlockKinds];
    for (int kind = 0; kind < kBlockKinds; ++kind) FillBlock(kind, options.seed, &blocks[kind]);
    int renders = 0;
    for (const FrameShape &shape : shapes) {
        Frame frame(shape.width, shape.height, shape.pitch);
        for (int kind = 0; kind < kBlockKinds; ++kind) {
            reporter.Case(Geometry(shape.width, shape.height, shape.pitch) + " block " +
                          kBlockNames[kind]);
            // Opened directly before the call and closed directly after it. The case line above
            // builds strings and so may allocate, which would be counted against the module if it
            // came inside.
            BeginCountingCalls();
            module.render(frame.Row0(), shape.width, shape.height, shape.pitch, &blocks[kind]);
            const std::vector<CountedCall> calls = EndCountingCalls();
            ++renders;
            if (!calls.empty()) return reporter.Fail(DescribeCalls(calls));
        }
    }
    CloseModule(&module);
    reporter.Pass(Format("no heap, file, lock or sleep call in %d render calls (%s)", renders,
                         method.c_str()));
}

// ---- concurrency ----

constexpr int kThreads = 8;
constexpr int kRendersPerThread = 100;

// One per thread. The main thread fills it in before the start and reads the results only after
// RunThreads has joined, so just the ready counter needs to be atomic.
struct ThreadWork {
    RenderEntry render = nullptr;
    SampleBlock block;
    Frame *reference = nullptr;
    Frame *frame = nullptr;
    std::atomic<int> *ready = nullptr;
    int bad_render = -1;  // the first render that went wrong, or -1
    int32_t result = 1, x = 0, y = 0;
};

void RenderAlongside(void *argument) {
    auto *work = static_cast<ThreadWork *>(argument);
    // All eight start together, so the renders overlap.
    work->ready->fetch_add(1);
    // Spins rather than sleeps, so the threads leave the loop almost together once the eighth has
    // counted itself in.
    while (work->ready->load() < kThreads) {
    }
    Frame &frame = *work->frame;
    for (int k = 0; k < kRendersPerThread; ++k) {
        // The reference was drawn on zeros, so each round has to start from zeros too.
        frame.Clear();
        work->result =
            work->render(frame.Row0(), frame.width, frame.height, frame.pitch, &work->block);
        // A wrong result ends the test before the frames are compared, leaving x and y unset by
        // this render. CheckConcurrency therefore looks at the result first.
        if (work->result != 1 || FirstDifference(*work->reference, frame, &work->x, &work->y)) {
            work->bad_render = k;
            // Stopping here leaves the faulty frame as it is, so the wrong pixel can still be read
            // for the report.
            return;
        }
    }
}

void CheckConcurrency(const SuiteOptions &options, Reporter &reporter) {
    Module module;
    if (!OpenModule(options, reporter, &module)) return;
    reporter.Case("prepare");
    module.prepare();
    std::vector<ThreadWork> work(kThreads);
    std::vector<Frame> references, frames;
    references.reserve(kThreads);
    frames.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // Different sizes, pitches and blocks per thread, so shared scratch state shows.
        const int32_t w = 300 + 16 * i, h = 200 + 8 * i;
        // Odd threads get a negative pitch, and the gap grows with the thread: thread 1 renders
        // 316x208 with pitch -317.
        const int32_t pitch = (i & 1) != 0 ? -(w + i) : w + i;
        FillBlock((i & 1) != 0 ? kSmoothBlock : kNoiseBlock,
                  options.seed + static_cast<uint64_t>(i), &work[i].block);
        references.emplace_back(w, h, pitch);
        frames.emplace_back(w, h, pitch);
        reporter.Case("one thread, " + Geometry(w, h, pitch));
        // The references are made one at a time before any thread starts, so they show what render
        // gives when undisturbed.
        const int32_t result = module.render(references[i].Row0(), w, h, pitch, &work[i].block);
        if (result != 1) return reporter.Fail(Format("render returned %d, expected 1", result));
    }
    std::atomic<int> ready{0};
    void *arguments[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        work[i].render = module.render;
        // These pointers are taken only after both vectors have their full length; growing them
        // later could leave the pointers dangling.
        work[i].reference = &references[i];
        work[i].frame = &frames[i];
        work[i].ready = &ready;
        arguments[i] = &work[i];
    }
    reporter.Case(
        Format("%d threads rendering at once, %d renders each", kThreads, kRendersPerThread));
    RunThreads(kThreads, RenderAlongside, arguments);
    // Reports the lowest-numbered thread that went wrong, which needn't be the first in time.
    // Threads and renders count from 1 in the message.
    for (int i = 0; i < kThreads; ++i) {
        const ThreadWork &w = work[i];
        if (w.bad_render < 0) continue;
        const std::string shape = Geometry(frames[i].width, frames[i].height, frames[i].pitch);
        if (w.result != 1)
            return reporter.Fail(Format("thread %d, render %d (%s): render returned %d, expected 1",
                                        i + 1, w.bad_render + 1, shape.c_str(), w.result));
        return reporter.Fail(
            Format("thread %d, render %d (%s): 0x%08x at column %d of row %d, "
                   "where one thread alone gave 0x%08x",
                   i + 1, w.bad_render + 1, shape.c_str(), frames[i].At(w.x, w.y), w.x, w.y,
                   references[i].At(w.x, w.y)));
    }
    CloseModule(&module);
    reporter.Pass(
        Format("%d threads rendering at once into separate frames, %d renders each, "
               "gave the frames one thread gives",
               kThreads, kRendersPerThread));
}

// ---- load and unload ----

constexpr int kCycles = 1000;
// Resources are first measured after this many cycles, so one-time costs of the early loads don't
// count as growth.
constexpr int kWarmupCycles = 50;
// Allocator and loader bookkeeping move the resident size by a few pages; a leak of even 1 KiB
// per cycle is 950 KiB over the measured cycles. A sanitizer's runtime keeps some 5 KiB of its
// own per load that it never returns, so sanitized builds only catch larger leaks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANTILE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
// GCC announces its sanitizers through the predefined macros tested above; this branch is for
// compilers that answer through __has_feature.
#define CORVANTILE_SANITIZED 1
#endif
#endif
#if defined(CORVANTILE_SANITIZED)
// Over 950 measured cycles this allows about 34 KiB per cycle, well above the 5 KiB or so that the
// runtime keeps.
constexpr uint64_t kResidentSlack = 32 * 1024 * 1024;
#else
// Over 950 measured cycles this allows about 550 bytes per cycle, so a steady leak of 1 KiB goes
// over it.
constexpr uint64_t kResidentSlack = 512 * 1024;
#endif

// The frame and the block are made once, before the loop, so they are already part of the first
// measurement and don't look like growth.
void CheckLoadUnload(const SuiteOptions &options, Reporter &reporter) {
    Frame frame(64, 48, 64);
    SampleBlock block;
    FillBlock(kNoiseBlock, options.seed, &block);
    ProcessResources before, after;
    std::string error;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        // Taken at the start of cycle 51, so exactly 50 full cycles lie before the first reading
        // and 950 after it.
        if (cycle == kWarmupCycles + 1 && !ReadProcessResources(&before, &error))
            return reporter.Fail(error);
        reporter.Case(Format("load/unload cycle %d of %d", cycle, kCycles));
        void *library = OpenLibrary(options.module, &error);
        if (library == nullptr)
            return reporter.Fail(
                Format("cycle %d: cannot load the module again: %s", cycle, error.c_str()));
        auto query = reinterpret_cast<QueryModuleEntry>(LibrarySymbol(library, "QueryModule"));
        ModuleRecord *record = query != nullptr ? query() : nullptr;
        // The entries are tested before use, and the library is closed before the skip, since this
        // path leaves in the middle of a cycle.
        if (record == nullptr || record->prepare == nullptr || record->render == nullptr) {
            CloseLibrary(library);
            return reporter.Skip("the module has no usable record (see the record check)");
        }
        record->prepare();
        record->render(frame.Row0(), frame.width, frame.height, frame.pitch, &block);
        CloseLibrary(library);
    }
    if (!ReadProcessResources(&after, &error)) return reporter.Fail(error);
    const auto kib = [](uint64_t bytes) { return static_cast<unsigned long long>(bytes / 1024); };
    const int measured = kCycles - kWarmupCycles;
    // Adding the slack to the earlier figure, rather than subtracting the two, keeps the unsigned
    // numbers from wrapping when memory has shrunk.
    if (after.resident_bytes > before.resident_bytes + kResidentSlack)
        return reporter.Fail(
            Format("resident memory grew by %llu KiB over %d load/unload cycles "
                   "(%llu KiB after cycle %d, %llu KiB after cycle %d)",
                   kib(after.resident_bytes - before.resident_bytes), measured,
                   kib(before.resident_bytes), kWarmupCycles, kib(after.resident_bytes), kCycles));
    // Descriptors get no slack: one more open than at the first reading is a failure.
    if (after.open_files > before.open_files)
        return reporter.Fail(Format("%s grew from %lld to %lld over %d load/unload cycles",
                                    OpenFilesWord(), static_cast<long long>(before.open_files),
                                    static_cast<long long>(after.open_files), measured));
    // Signed, because the resident size may also have fallen; the report shows the sign either
    // way.
    const long long delta = static_cast<long long>(after.resident_bytes / 1024) -
                            static_cast<long long>(before.resident_bytes / 1024);
    reporter.Pass(
        Format("%d cycles of load, QueryModule, prepare, render, unload; resident memory "
               "%llu KiB after cycle %d, %llu KiB after cycle %d (%+lld KiB); %s %lld, "
               "then %lld",
               kCycles, kib(before.resident_bytes), kWarmupCycles, kib(after.resident_bytes),
               kCycles, delta, OpenFilesWord(), static_cast<long long>(before.open_files),
               static_cast<long long>(after.open_files)));
}

// ---- speed ----

double MedianMicroseconds(RenderEntry render, Frame &frame, const SampleBlock &block, int *calls) {
    // Three untimed calls first, so page faults and cold caches don't weigh on the samples.
    for (int i = 0; i < 3; ++i)
        render(frame.Row0(), frame.width, frame.height, frame.pitch, &block);
    std::vector<double> times;
    const double start = NowSeconds();
    // Takes at least 5 samples and at most 200, and between those stops after about a second. A 2
    // ms render reaches 200 in some 0.4 s, while one of half a second still gets its 5.
    while (times.size() < 200 && (times.size() < 5 || NowSeconds() - start < 1.0)) {
        const double t0 = NowSeconds();
        render(frame.Row0(), frame.width, frame.height, frame.pitch, &block);
        times.push_back((NowSeconds() - t0) * 1e6);
    }
    std::sort(times.begin(), times.end());
    *calls = static_cast<int>(times.size());
    // The median shrugs off a few calls that were interrupted. With an even number of samples it
    // is the upper of the middle two, so index 100 of 200.
    return times[times.size() / 2];
}

// Measures without judging: no time is too slow to pass. The medians go out as value lines as well
// as in the text of the verdict.
void CheckSpeed(const SuiteOptions &options, Reporter &reporter) {
    Module module;
    if (!OpenModule(options, reporter, &module)) return;
    reporter.Case("prepare");
    module.prepare();
    Frame frame(1920, 1080, 1920);
    SampleBlock noise, smooth;
    FillBlock(kNoiseBlock, options.seed, &noise);
    FillBlock(kSmoothBlock, options.seed, &smooth);
    int noise_calls = 0, smooth_calls = 0;
    reporter.Case("timing render on 1920x1080 pitch 1920 block noise");
    const double noise_us = MedianMicroseconds(module.render, frame, noise, &noise_calls);
    reporter.Case("timing render on 1920x1080 pitch 1920 block smooth");
    const double smooth_us = MedianMicroseconds(module.render, frame, smooth, &smooth_calls);
    CloseModule(&module);
    reporter.Value("noise_us", noise_us);
    reporter.Value("smooth_us", smooth_us);
    reporter.Pass(
        Format("%.1f us per render on 1920x1080 with a noise block, %.1f us with a "
               "smooth one (medians of %d and %d calls)",
               noise_us, smooth_us, noise_calls, smooth_calls));
}

// FindCheck returns the first entry with a matching name, so names must be unique. The name
// "probe" is handled by RunCheckHere before this table is searched, so an entry called that would
// never run.
const CheckInfo kChecks[] = {
    {"record", true, CheckRecord},
    {"bounds", true, CheckBounds},
    {"behaviour", true, CheckBehaviour},
    {"realtime", true, CheckRealtime},
    {"concurrency", true, CheckConcurrency},
    {"load-unload", true, CheckLoadUnload},
    {"speed", false, CheckSpeed},
};

}  // namespace

// Hands out the static table itself, which the caller must not free.
const CheckInfo *Checks(int *count) {
    *count = static_cast<int>(sizeof kChecks / sizeof kChecks[0]);
    return kChecks;
}

// Returns null for an unknown name, which RunCheckHere turns into a failure.
const CheckInfo *FindCheck(const std::string &name) {
    for (const CheckInfo &info : kChecks)
        if (name == info.name) return &info;
    return nullptr;
}

// Loads the library and looks for the export without calling it, so it tells whether the file is a
// module at all, not whether it works.
void RunProbe(const SuiteOptions &options, Reporter &reporter) {
    reporter.Case("loading the module");
    std::string error;
    void *library = OpenLibrary(options.module, &error);
    if (library == nullptr) return reporter.Fail("cannot load " + options.module + ": " + error);
    if (LibrarySymbol(library, "QueryModule") == nullptr) {
        CloseLibrary(library);
        return reporter.Fail(options.module + " is not a module: it does not export QueryModule");
    }
    CloseLibrary(library);
    reporter.Pass("QueryModule found");
}

int RunCheckHere(const std::string &name, const SuiteOptions &options) {
    // Installed before the module is loaded, so a fault in its load-time code is reported as well.
    InstallFaultReporter();
    Reporter reporter;
    if (name == "probe") {
        RunProbe(options, reporter);
    } else if (const CheckInfo *info = FindCheck(name)) {
        info->run(options, reporter);
    } else {
        reporter.Fail("no check named " + name);
    }
    // A check that returns without a verdict is made a failure, so silence is never taken for
    // success.
    if (!reporter.Decided()) reporter.Fail("the check ended without a verdict");
    // Zero even when the check failed: the verdict travels over the channel, and the return value
    // says only that the check ran to its end.
    return 0;
}

}  // namespace corvantile::host::check
