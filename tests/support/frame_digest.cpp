/*
 * Runs a module's entries over a fixed catalogue of blocks and geometries and boils each recorded
 * step down to an Observation: result, changed words and a hash of the whole buffer. DigestFrames
 * keeps a strict order because preparing changes what the module draws: unprepared frames first,
 * then two prepare calls, then the full catalogue and one layered frame. Broken rules are
 * collected in problems along the way and need no second build to judge them. FormatObservations
 * and ParseObservations carry the list to text and back, and CompareObservations pairs two lists
 * by position, so the order of the run matters to every stored list.
 */
#include "tests/support/frame_digest.h"

#include "host/testkit/block_catalogue.h"
#include "host/testkit/guarded_frame.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace corvantile::check {
namespace {

using host::FixedBlocks;
using host::GuardedFrame;
using host::MakeBlock;
using host::NamedBlock;

// Negative pitches are bottom-up frames (pixels points at the last row in memory); pitches
// wider than the frame leave padding that must stay untouched; 6 and less is too small to draw.
const Geometry kGeometries[] = {
    {"100x80", 100, 80, 100},       {"100x80p128", 100, 80, 128}, {"100x80p-100", 100, 80, -100},
    {"101x77p-120", 101, 77, -120}, {"640x96", 640, 96, 640},     {"64x300", 64, 300, 64},
    {"7x7", 7, 7, 7},               {"7x7p-7", 7, 7, -7},         {"6x6", 6, 6, 6},
    {"6x200", 6, 200, 6},           {"200x6", 200, 6, 200},       {"1x1", 1, 1, 1},
    {"0x0", 0, 0, 0},
};

// A guarded frame of the interface: writable columns and rows 3 to size-4.
class Frame : public GuardedFrame {
  public:
    explicit Frame(const Geometry &g) : GuardedFrame({g.width, g.height, g.pitch}), name_(g) {}
    const Geometry &named() const { return name_; }
    // Hashes the words as they lie in memory, so two builds can only agree when both use the same
    // byte order.
    uint64_t Digest() const { return Fnv1a64(data(), size() * sizeof(uint32_t)); }

    // Words written where no pixel may be, and bits taken away.
    void FindBrokenRules(const std::string &name, std::vector<std::string> *problems) const {
        const host::FrameDamage d = FindDamage();
        // The three counts are reported as one sum, so the message does not tell which kind of
        // forbidden word was hit.
        const size_t outside = d.guard + d.gap + d.margin;
        if (outside != 0)
            problems->push_back(name + ": " + std::to_string(outside) +
                                " words changed outside columns 3..width-4 of rows 3..height-4");
        if (d.cleared != 0)
            problems->push_back(name + ": " + std::to_string(d.cleared) +
                                " words lost bits (pixels are OR-ed into, never overwritten)");
    }

  private:
    Geometry name_;
};

// Hands over pixels(), not data(): with a negative pitch the module has to start at the last row
// in memory, while data() is the start of the whole buffer.
int32_t Render(const EntryCalls &calls, Frame *frame, const SampleBlock &block) {
    const host::FrameGeometry &g = frame->geometry();
    return calls.render(frame->pixels(), g.width, g.height, g.pitch, &block);
}

// Writes exactly `digits` hex digits, highest first, padded with zeros: 0x1f with 8 digits gives
// 0000001f. ParseObservations relies on these fixed widths of 8 and 16.
void Hex(std::ostringstream &out, uint64_t value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) out << kDigits[(value >> (4 * i)) & 15];
}

std::string Describe(const Observation &o) {
    std::ostringstream out;
    out << o.name << ' ';
    Hex(out, o.result, 8);
    out << ' ' << o.changed << ' ';
    Hex(out, o.digest, 16);
    return out.str();
}

}  // namespace

const Geometry *CatalogueGeometries(size_t *count) {
    *count = sizeof kGeometries / sizeof kGeometries[0];
    return kGeometries;
}

uint64_t Fnv1a64(const void *data, size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    uint64_t hash = 0xcbf29ce484222325u;
    // The xor comes before the multiplication, which is what makes this FNV-1a and not FNV-1. The
    // product wraps modulo 2^64 by design, and a size of 0 returns the starting value unchanged.
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3u;
    }
    return hash;
}

DigestRun DigestFrames(const EntryCalls &calls) {
    size_t block_count = 0;
    const NamedBlock *blocks = FixedBlocks(&block_count);
    DigestRun run;
    // Records one step. A null frame marks a prepare call: changed and digest stay 0, and the
    // result is not held to 1 because it is a colour.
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
    const SampleBlock smooth = MakeBlock(blocks[1]);
    // The block is picked by its index in FixedBlocks, but the names below spell out "smooth", so
    // reordering that list would change these digests under unchanged names. The two geometries
    // are 100x80 and its bottom-up twin 100x80p-100.
    for (const Geometry &g : {kGeometries[0], kGeometries[2]}) {
        Frame frame(g);
        const int32_t result = Render(calls, &frame, smooth);
        observe(std::string("unprepared/smooth/") + g.name, static_cast<uint32_t>(result), &frame);
        if (frame.ChangedWords() != 0)
            run.problems.push_back(std::string("unprepared/smooth/") + g.name +
                                   ": drawn on before PrepareModule");
    }

    // Must stay after the unprepared frames and before the catalogue: nothing here can return the
    // module to its unprepared state.
    const uint32_t first = calls.prepare();
    observe("prepare", first, nullptr);
    const uint32_t again = calls.prepare();
    observe("prepare-again", again, nullptr);
    if (first == 0) run.problems.push_back("prepare: returned 0, not the last colour computed");
    if (again != first) run.problems.push_back("prepare: a second call returned another colour");

    for (const NamedBlock &recipe : std::vector<NamedBlock>(blocks, blocks + block_count)) {
        const SampleBlock block = MakeBlock(recipe);
        // Each block gets a fresh frame for each of the 13 geometries. Frames too small to draw on
        // are included, and they too must return 1.
        for (const Geometry &g : kGeometries) {
            const std::string name = std::string(recipe.name) + "/" + g.name;
            Frame frame(g);
            const int32_t result = Render(calls, &frame, block);
            observe(name, static_cast<uint32_t>(result), &frame);
            // The snapshot is taken after the observation and before the repeat, so the digest
            // describes the first call alone. Since pixels are OR-ed in, drawing the same block
            // again must leave every word as it was.
            const std::vector<uint32_t> once(frame.data(), frame.data() + frame.size());
            Render(calls, &frame, block);
            if (frame.Changed(once) != 0)
                run.problems.push_back(name + ": a second identical call changed the frame");
        }
    }

    // Every block in turn into one frame: the traces accumulate and nothing is cleared.
    Frame layered(Geometry{"160x120", 160, 120, 160});
    // One observation stands for the whole series, so the results are folded: a single call that
    // does not return 1 turns this to 0, which observe then reports as a problem.
    uint32_t results = 1;
    for (const NamedBlock &recipe : std::vector<NamedBlock>(blocks, blocks + block_count)) {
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

// On failure the list keeps the lines read before the bad one, so callers should use it only when
// this returns true.
bool ParseObservations(const std::string &text, std::vector<Observation> *list,
                       std::string *error) {
    list->clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Drops the carriage return of a text with Windows line ends, which would otherwise make a
        // blank line look like a malformed one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, result, changed, digest, extra;
        // Exactly four fields are accepted: the read into `extra` has to fail. Only the two
        // hexadecimal fields have a fixed width.
        if (!(fields >> name >> result >> changed >> digest) || (fields >> extra) ||
            result.size() != 8 || digest.size() != 16) {
            *error = "line " + std::to_string(number) + " is not 'name result changed digest'";
            return false;
        }
        Observation o;
        o.name = name;
        char *end = nullptr;
        o.result = static_cast<uint32_t>(std::strtoul(result.c_str(), &end, 16));
        // The conversion stops at the first character it cannot use, so a field is a number only
        // if `end` reached the terminator: 0000001g stops at the g. Eight hex digits fit even
        // where unsigned long has 32 bits; the digest needs strtoull.
        bool ok = *end == '\0';
        o.changed = static_cast<uint32_t>(std::strtoul(changed.c_str(), &end, 10));
        ok = ok && *end == '\0';
        o.digest = std::strtoull(digest.c_str(), &end, 16);
        ok = ok && *end == '\0';
        if (!ok) {
            *error = "line " + std::to_string(number) + " has a malformed number";
            return false;
        }
        list->push_back(o);
    }
    // A text of comments and blank lines alone is an error too, so an empty reference is reported
    // as such.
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
    // Counts every difference but stores only the first `limit`, so the closing line can tell how
    // many were left out: 11 differences with a limit of 8 end in "... 3 more differences".
    auto note = [&](const std::string &text) {
        if (count++ < limit) differences.push_back(text);
    };
    // Lines are paired by index, not by name. With A, B, C expected and A, C found, B is reported
    // as differing from C, and then C as missing.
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
