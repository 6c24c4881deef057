/*
 * Draws fixed sample blocks into guarded frames through the render and prepare calls it is given,
 * and records each outcome as a name, a result, a changed-word count and a hash of the buffer. A
 * run first draws on a module not yet prepared, then prepares it twice, then covers each pairing
 * of block and geometry, and ends with one frame that takes all the blocks. Broken drawing rules
 * are collected as problems beside the observations. The rest turns observations into text, parses
 * that text back and compares two lists position by position, so the order of the tables is part
 * of the expected data.
 */
#include "tests/frame_digest.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace corvantile::check {
namespace {

using Channel = int8_t[512];

void Fill(Channel ch, int8_t value) { std::memset(ch, static_cast<unsigned char>(value), 512); }

// Rising and falling by one per sample: every move is short, so every index draws five points.
void Triangle(Channel ch, int period, int phase) {
    // Period 128 gives half = 64 and runs from -32 at t = 0 up to 32 at t = 64, then back down.
    // The period must be even: with 5, half is 2 and the value jumps from 0 at t = 1 to 2 at t =
    // 2.
    const int half = period / 2;
    for (int k = 0; k < 512; ++k) {
        const int t = (k + phase) % period;
        ch[k] = static_cast<int8_t>(t < half ? t - half / 2 : period - t - half / 2);
    }
}

// MakeBlock has already zeroed the samples. The sparse recipes rely on that too, as they set only
// the few samples that matter.
void ZeroBlock(SampleBlock *) {}

void SmoothBlock(SampleBlock *b) {
    Triangle(b->samples[0], 128, 0);
    Triangle(b->samples[1], 180, 37);
}

// Moves of 60 (and 30 + 30): one point per index.
void AlternatingBlock(SampleBlock *b) {
    for (int k = 0; k < 512; ++k) {
        b->samples[0][k] = static_cast<int8_t>(k % 2 != 0 ? -30 : 30);
        b->samples[1][k] = static_cast<int8_t>(k % 2 != 0 ? 15 : -15);
    }
}

// The single-precision horizontal step and the double-precision vertical step each decide a
// pixel here (samples 10 and 11 of channel 0, and the indices 64 before them).
void SpikePairBlock(SampleBlock *b) {
    b->samples[0][10] = -88;
    b->samples[0][11] = -50;
    b->samples[1][200] = 70;
    b->samples[1][201] = -20;
}

// Index 5 moves from 0 to -1 with a still vertical pair: on a 640-wide frame its second point is
// exactly 319 only after rounding to single precision.
void HalfStepBlock(SampleBlock *b) {
    b->samples[0][6] = -1;
    b->samples[1][300] = 1;
}

// |DX| + |DY| = 39 draws five points, 40 draws one; index 36 sees the same move vertically.
void ThresholdBlock(SampleBlock *b) {
    b->samples[0][100] = 39;
    b->samples[1][100] = 40;
}

// Pairs that wrap: sample 448 with sample 0, sample 511 with sample 63 and its successor 0.
void WrapBlock(SampleBlock *b) {
    b->samples[0][448] = 50;
    b->samples[0][0] = 20;
    b->samples[0][511] = -40;
    b->samples[0][63] = 30;
    b->samples[1][447] = -25;
    b->samples[1][511] = 12;
    b->samples[1][0] = -3;
}

// The seed is fixed and the arithmetic wraps modulo 2^32, so every run gets the same samples. Bits
// 16 to 23 are used because the low bits of such a generator repeat after very short cycles.
// Channel 1 carries on the sequence where channel 0 stopped.
void NoiseBlock(SampleBlock *b) {
    uint32_t x = 0x2545F491u;
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 512; ++k) {
            x = x * 1103515245u + 12345u;
            b->samples[j][k] = static_cast<int8_t>(static_cast<uint8_t>(x >> 16));
        }
}

// Each channel is constant, so no sample moves, while the positions sit at both ends of the int8_t
// range.
void ExtremesBlock(SampleBlock *b) {
    Fill(b->samples[0], -128);
    Fill(b->samples[1], 127);
}

void SawtoothBlock(SampleBlock *b) {
    for (int k = 0; k < 512; ++k) {
        // The cast to uint8_t wraps at 256, so channel 0 climbs 0..127, jumps to -128 and climbs
        // to -1, twice over. Channel 1 is its mirror, starting at -1 and falling.
        b->samples[0][k] = static_cast<int8_t>(static_cast<uint8_t>(k));
        b->samples[1][k] = static_cast<int8_t>(static_cast<uint8_t>(255 - k));
    }
}

struct BlockRecipe {
    const char *name;
    void (*fill)(SampleBlock *);
};

// DigestFrames picks the smooth block by its index 1, and observations follow table order, so
// inserting or moving an entry changes both. Names must hold no whitespace, because
// ParseObservations splits on it.
const BlockRecipe kBlocks[] = {
    {"zero", ZeroBlock},         {"smooth", SmoothBlock},       {"alternating", AlternatingBlock},
    {"spike-pair", SpikePairBlock}, {"half-step", HalfStepBlock}, {"threshold", ThresholdBlock},
    {"wrap", WrapBlock},         {"noise", NoiseBlock},         {"extremes", ExtremesBlock},
    {"sawtooth", SawtoothBlock},
};

struct Geometry {
    const char *name;
    // All three count pixels of 32 bits, not bytes.
    int32_t width, height, pitch;
};

// Negative pitches are bottom-up frames (pixels points at the last row in memory); pitches
// wider than the frame leave padding that must stay untouched; 6 and less is too small to draw.
const Geometry kGeometries[] = {
    {"100x80", 100, 80, 100},       {"100x80p128", 100, 80, 128}, {"100x80p-100", 100, 80, -100},
    {"101x77p-120", 101, 77, -120}, {"640x96", 640, 96, 640},     {"64x300", 64, 300, 64},
    {"7x7", 7, 7, 7},               {"7x7p-7", 7, 7, -7},         {"6x6", 6, 6, 6},
    {"6x200", 6, 200, 6},           {"200x6", 200, 6, 200},       {"1x1", 1, 1, 1},
    {"0x0", 0, 0, 0},
};

// Guard words before and after the rows catch writes beyond the first or last row.
constexpr size_t kGuardWords = 64;

SampleBlock MakeBlock(const BlockRecipe &recipe) {
    SampleBlock block;
    std::memset(&block, 0, sizeof block);
    // The recipe must run after the memset, which would otherwise wipe its samples.
    block.header = 0xA5C3E10Fu;  // never read; a non-zero word shows if it were
    recipe.fill(&block);
    return block;
}

// A frame in its buffer: guards, rows of |pitch| words, guards. The buffer starts sparsely set
// (top byte included) so that a pixel overwritten instead of OR-ed in shows.
class Frame {
  public:
    explicit Frame(const Geometry &g) : g_(g) {
        const size_t stride = static_cast<size_t>(std::abs(g.pitch));
        const size_t rows = g.height > 0 ? static_cast<size_t>(g.height) : 0;
        // The last row also gets its full stride, so padding after it is checked like any other. A
        // 0x0 frame still has its 128 guard words, which keeps pixels() inside the buffer.
        words_.resize(2 * kGuardWords + rows * stride);
        // The product wraps in 32 bits, then the shift and the mask leave a few scattered bits:
        // word 0 starts as 0 and word 1 as 0x00010101. The pattern is part of every digest, so
        // changing it or kGuardWords changes them all.
        for (size_t i = 0; i < words_.size(); ++i)
            words_[i] = (static_cast<uint32_t>(i) * 2654435761u >> 5) & 0x81010101u;
        initial_ = words_;
        // With a negative pitch, row 0 is the last one in memory. For 101x77 at pitch -120 it
        // starts at 64 + 76 * 120 = 9184, and row 76 lands on 9184 - 9120 = 64, just after the
        // leading guards.
        first_row_ = kGuardWords + (g.pitch < 0 && rows > 0 ? (rows - 1) * stride : 0);
        writable_.assign(words_.size(), false);
        // Both bounds are inclusive: 7x7 leaves the single pixel (3, 3), and a side of 6 gives
        // 3..2, so nothing is writable.
        for (int32_t y = 3; y <= g.height - 4; ++y)
            for (int32_t x = 3; x <= g.width - 4; ++x)
                writable_[first_row_ + static_cast<ptrdiff_t>(y) * g.pitch + x] = true;
    }

    uint32_t *pixels() { return words_.data() + first_row_; }
    const Geometry &geometry() const { return g_; }

    uint32_t ChangedWords() const { return Changed(initial_); }
    // Compares the whole buffer, guards and padding included. The snapshot must come from this
    // same frame, since its size is not checked.
    uint32_t Changed(const std::vector<uint32_t> &before) const {
        uint32_t n = 0;
        for (size_t i = 0; i < words_.size(); ++i) n += words_[i] != before[i];
        return n;
    }
    // Hashes the words as bytes in memory order, so the digest depends on the byte order of the
    // machine.
    uint64_t Digest() const { return Fnv1a64(words_.data(), words_.size() * sizeof(uint32_t)); }
    const std::vector<uint32_t> &words() const { return words_; }

    // Words written where no pixel may be, and bits taken away anywhere.
    void FindBrokenRules(const std::string &name, std::vector<std::string> *problems) const {
        size_t outside = 0, cleared = 0;
        for (size_t i = 0; i < words_.size(); ++i) {
            if (!writable_[i] && words_[i] != initial_[i]) ++outside;
            // A starting word 0x00010101 OR-ed with 0x00FF0000 keeps its bits; plain assignment
            // would leave 0x00FF0000, lose two of them and be counted here. One word can count
            // under both rules.
            if ((words_[i] & initial_[i]) != initial_[i]) ++cleared;
        }
        if (outside != 0)
            problems->push_back(name + ": " + std::to_string(outside) +
                                " words changed outside columns 3..width-4 of rows 3..height-4");
        if (cleared != 0)
            problems->push_back(name + ": " + std::to_string(cleared) +
                                " words lost bits (pixels are OR-ed into, never overwritten)");
    }

  private:
    // Held by value, because the layered frame is built from a temporary Geometry.
    Geometry g_;
    std::vector<uint32_t> words_;
    std::vector<uint32_t> initial_;
    std::vector<bool> writable_;
    size_t first_row_ = 0;
};

int32_t Render(const EntryCalls &calls, Frame *frame, const SampleBlock &block) {
    const Geometry &g = frame->geometry();
    return calls.render(frame->pixels(), g.width, g.height, g.pitch, &block);
}

// Writes the highest digit first and pads with zeros, so 0x1a in 8 digits is 0000001a.
// ParseObservations insists on these fixed widths.
void Hex(std::ostringstream &out, uint64_t value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) out << kDigits[(value >> (4 * i)) & 15];
}

// The field order, with the changed count in decimal and the other numbers in hex, must stay in
// step with ParseObservations.
std::string Describe(const Observation &o) {
    std::ostringstream out;
    out << o.name << ' ';
    Hex(out, o.result, 8);
    out << ' ' << o.changed << ' ';
    Hex(out, o.digest, 16);
    return out.str();
}

}  // namespace

uint64_t Fnv1a64(const void *data, size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size; ++i) {
        // FNV-1a takes the XOR before the multiplication; swapping the two gives a different hash.
        // Empty input returns the starting value.
        hash ^= bytes[i];
        hash *= 0x100000001b3u;
    }
    return hash;
}

DigestRun DigestFrames(const EntryCalls &calls) {
    DigestRun run;
    // A null frame marks a prepare call, whose result is a colour and so is exempt from the check
    // for 1. The observation is recorded even when a rule was broken.
    auto observe = [&run](const std::string &name, uint32_t result, const Frame *frame) {
        Observation o;
        o.name = name;
        o.result = result;
        if (frame != nullptr) {
            o.changed = frame->ChangedWords();
            o.digest = frame->Digest();
            frame->FindBrokenRules(name, &run.problems);
        }
        if (frame != nullptr && result != 1)
            run.problems.push_back(name + ": render returned " + std::to_string(result) +
                                   ", not 1");
        run.observations.push_back(o);
    };

    // Both ramps are zero until the module is prepared: OR-ing zeros changes nothing.
    const SampleBlock smooth = MakeBlock(kBlocks[1]);
    // The same size with pitch 100 and -100. This has to come before the first prepare call, since
    // the ramps are filled from then on.
    for (const Geometry &g : {kGeometries[0], kGeometries[2]}) {
        Frame frame(g);
        const int32_t result = Render(calls, &frame, smooth);
        observe(std::string("unprepared/smooth/") + g.name, static_cast<uint32_t>(result), &frame);
        if (frame.ChangedWords() != 0)
            run.problems.push_back(std::string("unprepared/smooth/") + g.name +
                                   ": drawn on before PrepareModule");
    }

    const uint32_t first = calls.prepare();
    observe("prepare", first, nullptr);
    const uint32_t again = calls.prepare();
    observe("prepare-again", again, nullptr);
    if (first == 0) run.problems.push_back("prepare: returned 0, not the last colour computed");
    if (again != first) run.problems.push_back("prepare: a second call returned another colour");

    for (const BlockRecipe &recipe : kBlocks) {
        const SampleBlock block = MakeBlock(recipe);
        for (const Geometry &g : kGeometries) {
            const std::string name = std::string(recipe.name) + "/" + g.name;
            Frame frame(g);
            const int32_t result = Render(calls, &frame, block);
            // Observed before the second call, so the count and digest describe a single drawing.
            observe(name, static_cast<uint32_t>(result), &frame);
            const std::vector<uint32_t> once = frame.words();
            Render(calls, &frame, block);
            if (frame.Changed(once) != 0)
                run.problems.push_back(name + ": a second identical call changed the frame");
        }
    }

    // Every block in turn into one frame: the traces accumulate and nothing is cleared.
    Frame layered(Geometry{"160x120", 160, 120, 160});
    // One failed call turns this to 0 for good, and observe then reports it as a render that did
    // not return 1.
    uint32_t results = 1;
    for (const BlockRecipe &recipe : kBlocks) {
        const SampleBlock block = MakeBlock(recipe);
        if (Render(calls, &layered, block) != 1) results = 0;
    }
    observe("layered/160x120", results, &layered);
    return run;
}

std::string FormatObservations(const std::vector<Observation> &list) {
    std::string text;
    for (const Observation &o : list) text += Describe(o) + "\n";
    return text;
}

bool ParseObservations(const std::string &text, std::vector<Observation> *list,
                       std::string *error) {
    // After a failure the list still holds the records parsed before the bad line, so callers must
    // go by the return value.
    list->clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, result, changed, digest, extra;
        // The fifth read must fail: a line with anything after the digest is rejected. A line of
        // only spaces is rejected too, as it is not empty yet yields no fields.
        if (!(fields >> name >> result >> changed >> digest) || (fields >> extra) ||
            result.size() != 8 || digest.size() != 16) {
            *error = "line " + std::to_string(number) + " is not 'name result changed digest'";
            return false;
        }
        Observation o;
        o.name = name;
        char *end = nullptr;
        o.result = static_cast<uint32_t>(std::strtoul(result.c_str(), &end, 16));
        // Each conversion reuses end, so it has to be tested before the next one overwrites it.
        // Reaching the terminator means the whole field was a number.
        bool ok = *end == '\0';
        o.changed = static_cast<uint32_t>(std::strtoul(changed.c_str(), &end, 10));
        ok = ok && *end == '\0';
        // The digest needs 64 bits, and unsigned long has only 32 on Windows.
        o.digest = std::strtoull(digest.c_str(), &end, 16);
        ok = ok && *end == '\0';
        if (!ok) {
            *error = "line " + std::to_string(number) + " has a malformed number";
            return false;
        }
        list->push_back(o);
    }
    if (list->empty()) {
        *error = "no digests in it";
        return false;
    }
    return true;
}

std::vector<std::string> CompareObservations(const std::vector<Observation> &expected,
                                             const std::vector<Observation> &actual,
                                             size_t limit) {
    std::vector<std::string> differences;
    size_t count = 0;
    auto note = [&](const std::string &text) {
        // The count goes on past the limit so that the closing line can give the remainder: 12
        // differences with a limit of 10 return 10 texts and "... 2 more differences".
        if (count++ < limit) differences.push_back(text);
    };
    // Pairs are matched by position, not by name. With A, B, C expected and A, C found, B is
    // reported against C and then C as missing, so one dropped entry shows up in those after it.
    const size_t common = expected.size() < actual.size() ? expected.size() : actual.size();
    for (size_t i = 0; i < common; ++i) {
        const Observation &e = expected[i];
        const Observation &a = actual[i];
        if (e.name != a.name || e.result != a.result || e.changed != a.changed ||
            e.digest != a.digest)
            note("expected " + Describe(e) + ", got " + Describe(a));
    }
    for (size_t i = common; i < expected.size(); ++i) note("missing " + Describe(expected[i]));
    for (size_t i = common; i < actual.size(); ++i) note("unexpected " + Describe(actual[i]));
    if (count > limit)
        differences.push_back("... " + std::to_string(count - limit) + " more differences");
    return differences;
}

}  // namespace corvantile::check
