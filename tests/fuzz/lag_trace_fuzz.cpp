// Fuzz target over (geometry, sample block, colours) for the drawing and colour code.
//
// Each input is decoded into a frame geometry, a sample block, a ramp and two colour words. The
// frame is allocated to its exact size (rows 0 to height - 1 at the pitch, nothing more), so the
// address sanitizer sees any write or read outside it. The drawing must leave every pixel outside
// columns 3..width-4 of rows 3..height-4 unchanged, must equal the rule-by-rule drawing of
// tests/lag_trace_rules.h on every copy of the drawing loops the processor runs, and must not
// change the frame on a second identical call. The colour words go through the conversions and
// the blend, which must keep their invariants.
//
// Input layout (little endian; bytes past the end read as 0, so every input is valid):
//   0  u16  width code: bit 15 set gives 0..4096 (code % 4097), clear gives 0..159 (code % 160)
//   2  u16  height code, likewise; width x height is capped at 1 << 19 pixels (height shrinks)
//   4  u8   flags: bit 0 negative pitch (the pointer on the last row of memory), bit 1 a ramp
//           made from the colour word instead of the module's ramps, bit 2 channel 1, bit 3
//           draw through RenderFrame (both channels, the module's ramps), bit 4 degenerate
//           geometry (below), bits 5-6 background (0 zero, 1 canary top byte, 2-3 noise)
//   5  u8   sample coding: % 3 = 0 the rest of the input repeated over both channels, 1 the
//           rest as it stands then zeros, 2 a smooth walk whose steps (-8..7) are the rest's
//           bytes shifted right by 4
//   6  u8   pitch padding: |pitch| = width + padding
//   7  u32  colour A: the blend's toward, a conversion input, the seed of a made ramp
//  11  u32  colour B: the blend's from, a conversion input
//  15  u16  blend weight: (code % 32769) / 32768, so 0, 1 and every n / 512 occur
//  17  i32  wrap flag passed to BlendColors as it stands
//  21  i32  degenerate geometry: this word is one side (any value, negative too), the other side
//           is at most 6 (padding byte as int8, taken % 7 when above 6), padding bit 0 picks
//           which side is which; pitch is colour B. Nothing may be drawn.
//  25  ...  samples
//
// Built two ways: with libFuzzer (preset fuzz, clang), and with replay_main.cpp as an ordinary
// program that runs the committed corpus in every preset.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "color/color_model.h"
#include "draw/lag_trace.h"
#include "plugin/module_record.h"
#include "tests/kernel/hue_path_rules.h"
#include "tests/kernel/lag_trace_rules.h"

namespace corvantile {
namespace {

constexpr int64_t kMaxPixels = int64_t{1} << 19;

class Reader {
  public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() {
        const uint16_t low = U8();  // the order of the reads is spelled out: low byte first
        return static_cast<uint16_t>(low | (U8() << 8));
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }
    const uint8_t *Rest() const { return data_ + (pos_ < size_ ? pos_ : size_); }
    size_t RestSize() const { return pos_ < size_ ? size_ - pos_ : 0; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

uint32_t Mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}

uint32_t Byte(uint32_t word, int shift) { return (word >> shift) & 0xFFu; }

// What the current input was, printed with every failure.
struct Case {
    int32_t width = 0, height = 0, pitch = 0;
    int flags = 0, coding = 0, channel = 0;
    uint32_t colour_a = 0, colour_b = 0;
    double weight = 0;
    int32_t wrap_flag = 0;
};
Case g_case;

[[noreturn]] void Fail(const char *what, const char *detail) {
    std::fprintf(stderr,
                 "lag_trace_fuzz: %s%s\n  geometry %d x %d, pitch %d; flags 0x%02x, sample coding "
                 "%d, channel %d\n  colours 0x%08x 0x%08x, weight %.17g, wrap flag %d\n",
                 what, detail, g_case.width, g_case.height, g_case.pitch, g_case.flags,
                 g_case.coding, g_case.channel, g_case.colour_a, g_case.colour_b, g_case.weight,
                 g_case.wrap_flag);
    std::abort();
}

void Expect(bool ok, const char *what) {
    if (!ok) Fail(what, "");
}

void ExpectWord(uint32_t got, uint32_t want, const char *what) {
    if (got == want) return;
    char detail[64];
    std::snprintf(detail, sizeof detail, ": got 0x%08x, want 0x%08x", got, want);
    Fail(what, detail);
}

// ---- Colour ---------------------------------------------------------------------------------

void CheckRgbToHsv(RgbWord c) {
    const HsvWord hsv = RgbToHsv(c);
    const uint32_t r = Byte(c, 16), g = Byte(c, 8), b = Byte(c, 0);
    const uint32_t max = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const uint32_t min = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const uint32_t hue = Byte(hsv, 16), sat = Byte(hsv, 8);
    Expect(Byte(hsv, 24) == Byte(c, 24), "RgbToHsv changed the top byte");
    Expect(Byte(hsv, 0) == max, "RgbToHsv value is not the largest of red, green and blue");
    if (max == min) {
        Expect(hue == 0 && sat == 0, "RgbToHsv of a grey has a hue or a saturation");
        return;
    }
    Expect(sat >= 1, "RgbToHsv of a colour has saturation 0");
    if (min == 0) Expect(sat == 255, "RgbToHsv with a zero channel is not fully saturated");
    // The hue lies in the sector of the largest channel (red before green before blue).
    if (r == max)
        Expect(g >= b ? hue <= 42 : hue >= 213, "RgbToHsv hue outside the red sector");
    else if (g == max)
        Expect(hue >= 42 && hue <= 128, "RgbToHsv hue outside the green sector");
    else
        Expect(hue >= 128 && hue <= 213, "RgbToHsv hue outside the blue sector");
}

void CheckHsvToRgb(HsvWord c) {
    const RgbWord rgb = HsvToRgb(c);
    const uint32_t v = Byte(c, 0), s = Byte(c, 8);
    const uint32_t r = Byte(rgb, 16), g = Byte(rgb, 8), b = Byte(rgb, 0);
    Expect(Byte(rgb, 24) == Byte(c, 24), "HsvToRgb changed the top byte");
    Expect(r <= v && g <= v && b <= v, "HsvToRgb gave a channel above the value");
    Expect(r == v || g == v || b == v, "HsvToRgb gave no channel at the value");
    if (s == 0) Expect(r == v && g == v && b == v, "HsvToRgb of saturation 0 is not grey");
    if (s == 255) Expect(r == 0 || g == 0 || b == 0, "HsvToRgb of saturation 255 has no zero channel");
    // Strong colours survive the trip there and back: with saturation and value at 128 or more
    // the truncations move hue and saturation by at most one step (every such word checked).
    if (s >= 128 && v >= 128) {
        const HsvWord back = RgbToHsv(rgb);
        const int dh = (static_cast<int>(Byte(back, 16)) - static_cast<int>(Byte(c, 16)) + 256) & 255;
        const int ds = static_cast<int>(Byte(back, 8)) - static_cast<int>(s);
        Expect((dh <= 1 || dh >= 255) && ds >= -1 && ds <= 1,
               "HsvToRgb then RgbToHsv moved a strong colour by more than one step");
    }
}

using rules::HuePath;
using rules::Path;

uint32_t TruncByte(double v) { return static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFFu; }

void CheckBlendColors(double x, RgbWord toward, RgbWord from, int32_t wrap_flag) {
    const HsvWord a = RgbToHsv(toward), b = RgbToHsv(from);
    const int hb = static_cast<int>(Byte(b, 16));
    const int sa = static_cast<int>(Byte(a, 8)), sb = static_cast<int>(Byte(b, 8));
    const int va = static_cast<int>(Byte(a, 0)), vb = static_cast<int>(Byte(b, 0));
    const int ta = static_cast<int>(Byte(a, 24)), tb = static_cast<int>(Byte(b, 24));
    const int ha = sa == 0 ? hb : static_cast<int>(Byte(a, 16));  // a grey toward takes from's hue
    const int diff = ha - hb;
    const Path path = HuePath(diff, (wrap_flag & 0xFF) != 0);

    double hue;
    if (path == Path::kDirect)
        hue = hb + diff * x;
    else if (path == Path::kDown)
        hue = hb - (255 - diff) * x;
    else
        hue = hb + (255 + diff) * x;
    const double w = 1.0 - x;
    const HsvWord blended = (TruncByte(tb * w + ta * x) << 24) | (TruncByte(hue) << 16) |
                            (TruncByte(sb * w + sa * x) << 8) | TruncByte(vb * w + va * x);
    const RgbWord got = BlendColors(x, toward, from, wrap_flag);
    ExpectWord(got, HsvToRgb(blended), "BlendColors differs from the path table");
    ExpectWord(BlendColors(x, toward, from, wrap_flag & 0xFF), got,
               "BlendColors reads more than the low byte of the wrap flag");

    ExpectWord(BlendColors(0.0, toward, from, wrap_flag), HsvToRgb(b),
               "BlendColors at weight 0 is not the round trip of from");
    // Full weight ends on toward's top byte, saturation and value; the hue is toward's on the
    // direct path and one step short of it, in the direction of travel, on a wrapping one.
    const uint32_t end_hue = static_cast<uint32_t>(
        path == Path::kDirect ? ha : path == Path::kDown ? ha + 1 : ha + 255) & 0xFFu;
    const HsvWord end = (static_cast<uint32_t>(ta) << 24) | (end_hue << 16) |
                        (static_cast<uint32_t>(sa) << 8) | static_cast<uint32_t>(va);
    ExpectWord(BlendColors(1.0, toward, from, wrap_flag), HsvToRgb(end),
               "BlendColors at weight 1 does not end where the path does");
}

// ---- Drawing --------------------------------------------------------------------------------

const ChannelRamp &ModuleRamp(int channel) {
    static ChannelRamp ramps[2];
    static bool built = false;
    if (!built) {
        BuildChannelRamps(&ramps[0], &ramps[1]);
        built = true;
    }
    return ramps[channel];
}

// Rows 0 to height - 1 at the pitch and nothing more. A frame that cannot take a pixel (an empty
// or a degenerate one) gets a single guard pixel instead, so the pointer is real and any write
// shows.
struct Frame {
    Frame(int32_t width, int32_t height, int32_t pitch, bool degenerate)
        : w(width), h(height), pitch(pitch) {
        const int64_t stride = pitch < 0 ? -static_cast<int64_t>(pitch) : pitch;
        real = !degenerate && width > 0 && height > 0;
        size = real ? static_cast<size_t>((height - 1) * stride + width) : 1;
        memory.reset(new uint32_t[size]);
        row0 = memory.get() + (real && pitch < 0 ? (height - 1) * stride : 0);
        abs_pitch = stride;
    }
    // Column and row of memory element i (for messages).
    void Locate(size_t i, int64_t *x, int64_t *y) const {
        if (!real || abs_pitch == 0) {
            *x = *y = 0;
            return;
        }
        const int64_t r = static_cast<int64_t>(i) / abs_pitch;
        *x = static_cast<int64_t>(i) % abs_pitch;
        *y = pitch < 0 ? h - 1 - r : r;
    }
    int32_t w, h, pitch;
    int64_t abs_pitch = 0;
    bool real = false;
    size_t size = 0;
    std::unique_ptr<uint32_t[]> memory;
    uint32_t *row0 = nullptr;
};

void FailAtPixel(const Frame &frame, size_t i, uint32_t got, uint32_t want, const char *what) {
    int64_t x, y;
    frame.Locate(i, &x, &y);
    char detail[128];
    std::snprintf(detail, sizeof detail, ": pixel at column %lld of row %lld is 0x%08x, want 0x%08x",
                  static_cast<long long>(x), static_cast<long long>(y), got, want);
    Fail(what, detail);
}

// Every pixel in memory outside columns 3..w-4 of rows 3..h-4 (the padding between rows
// included) still holds its background.
void CheckMargins(const Frame &frame, const uint32_t *background) {
    const uint32_t *p = frame.memory.get();
    if (!frame.real) {
        if (p[0] != background[0]) FailAtPixel(frame, 0, p[0], background[0], "guard pixel changed");
        return;
    }
    // memcmp first: a loop of compares here would swamp the fuzzer's comparison tracing.
    auto unchanged = [&](int64_t from, int64_t to) {
        if (std::memcmp(p + from, background + from, static_cast<size_t>(to - from) * 4) == 0)
            return;
        for (int64_t i = from; i < to; ++i)
            if (p[i] != background[i])
                FailAtPixel(frame, static_cast<size_t>(i), p[i], background[i],
                            "drawing changed a pixel outside columns 3..w-4 of rows 3..h-4");
    };
    for (int64_t r = 0; r < frame.h; ++r) {
        const int64_t y = frame.pitch < 0 ? frame.h - 1 - r : r;
        const int64_t start = r * frame.abs_pitch;
        const int64_t end = r + 1 < frame.h ? start + frame.abs_pitch : start + frame.w;
        // Only columns 3..w-4 of rows 3..h-4 may change; the padding after a row never.
        if (y >= 3 && y <= frame.h - 4 && frame.w >= 7) {
            unchanged(start, start + 3);
            unchanged(start + frame.w - 3, end);
        } else {
            unchanged(start, end);
        }
    }
}

void CheckSame(const Frame &frame, const uint32_t *want, const char *what) {
    const uint32_t *p = frame.memory.get();
    if (std::memcmp(p, want, frame.size * sizeof(uint32_t)) == 0) return;
    for (size_t i = 0; i < frame.size; ++i)
        if (p[i] != want[i]) FailAtPixel(frame, i, p[i], want[i], what);
}

void DecodeGeometry(int flags, uint8_t padding, uint32_t colour_b, uint32_t extreme,
                    uint16_t wcode, uint16_t hcode) {
    if (flags & 0x10) {
        int32_t small = static_cast<int8_t>(padding);
        if (small > 6) small %= 7;
        const int32_t big = static_cast<int32_t>(extreme);
        g_case.width = padding & 1 ? small : big;
        g_case.height = padding & 1 ? big : small;
        g_case.pitch = static_cast<int32_t>(colour_b);
        return;
    }
    auto side = [](uint16_t code) { return code & 0x8000 ? (code & 0x7FFF) % 4097 : code % 160; };
    int32_t w = side(wcode), h = side(hcode);
    if (static_cast<int64_t>(w) * h > kMaxPixels) h = static_cast<int32_t>(kMaxPixels / w);
    g_case.width = w;
    g_case.height = h;
    g_case.pitch = (w + padding) * (flags & 1 ? -1 : 1);
}

void FillSamples(SampleBlock *block, int coding, const uint8_t *rest, size_t n, uint32_t header) {
    block->header = header;
    int8_t *s = &block->samples[0][0];
    for (size_t k = 0; k < 1024; ++k) {
        if (coding == 0)
            s[k] = n ? static_cast<int8_t>(rest[k % n]) : 0;
        else if (coding == 1)
            s[k] = k < n ? static_cast<int8_t>(rest[k]) : 0;
    }
    if (coding == 2) {
        int v = n ? static_cast<int8_t>(rest[0]) : 0;
        for (size_t k = 0; k < 1024; ++k) {
            const int step = n ? static_cast<int8_t>(rest[k % n]) >> 4 : 0;
            v += step;
            v = v < -128 ? -128 : v > 127 ? 127 : v;
            s[k] = static_cast<int8_t>(v);
        }
    }
}

}  // namespace
}  // namespace corvantile

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace corvantile;
    Reader in(data, size);
    const uint16_t wcode = in.U16(), hcode = in.U16();
    const int flags = in.U8();
    const int coding = in.U8() % 3;
    const uint8_t padding = in.U8();
    const uint32_t colour_a = in.U32(), colour_b = in.U32();
    const double weight = (in.U16() % 32769) / 32768.0;
    const int32_t wrap_flag = static_cast<int32_t>(in.U32());
    const uint32_t extreme = in.U32();

    g_case = Case{};
    g_case.flags = flags;
    g_case.coding = coding;
    g_case.channel = flags & 4 ? 1 : 0;
    g_case.colour_a = colour_a;
    g_case.colour_b = colour_b;
    g_case.weight = weight;
    g_case.wrap_flag = wrap_flag;

    CheckRgbToHsv(colour_a);
    CheckRgbToHsv(colour_b);
    CheckHsvToRgb(colour_a);
    CheckHsvToRgb(colour_b);
    CheckBlendColors(weight, colour_a, colour_b, wrap_flag);

    DecodeGeometry(flags, padding, colour_b, extreme, wcode, hcode);
    // Exactly one sample block and one ramp on the heap, so reads past either show.
    std::unique_ptr<SampleBlock> block(new SampleBlock);
    FillSamples(block.get(), coding, in.Rest(), in.RestSize(), Mix(colour_a));
    std::unique_ptr<ChannelRamp> ramp(new ChannelRamp);
    if (flags & 2)
        for (uint32_t n = 0; n < 512; ++n) ramp->entries[n] = Mix(colour_a + n);
    else
        *ramp = ModuleRamp(g_case.channel);

    const bool degenerate = flags & 0x10;
    Frame frame(g_case.width, g_case.height, g_case.pitch, degenerate);
    std::unique_ptr<uint32_t[]> background(new uint32_t[frame.size]);
    const int kind = (flags >> 5) & 3;
    // A repeating tile of 1021 words (prime, so it does not line up with rows of common widths).
    uint32_t tile[1021];
    for (uint32_t i = 0; i < 1021; ++i) {
        const uint32_t noise = Mix(i ^ colour_b);
        tile[i] = kind == 0 ? 0u : kind == 1 ? noise & 0xFF000000u : noise;
    }
    for (size_t i = 0; i < frame.size; i += 1021)
        std::memcpy(&background[i], tile, (frame.size - i < 1021 ? frame.size - i : 1021) * 4);
    std::memcpy(frame.memory.get(), background.get(), frame.size * sizeof(uint32_t));
    Frame expected(g_case.width, g_case.height, g_case.pitch, degenerate);
    std::memcpy(expected.memory.get(), background.get(), frame.size * sizeof(uint32_t));

    const bool through_entry = flags & 8;
    if (through_entry) {
        static bool prepared = false;
        if (!prepared) {
            // Before the ramps are built the entry ORs in zeros.
            Expect(RenderFrame(frame.row0, frame.w, frame.h, frame.pitch, block.get()) == 1,
                   "RenderFrame did not return 1");
            CheckSame(frame, background.get(), "RenderFrame before PrepareModule drew");
            PrepareModule();
            prepared = true;
        }
    }
    auto draw = [&] {
        const int32_t result =
            through_entry ? RenderFrame(frame.row0, frame.w, frame.h, frame.pitch, block.get())
                          : PlotLagTrace(frame.row0, frame.w, frame.h, frame.pitch,
                                         block->samples[g_case.channel], ramp.get());
        Expect(result == 1, "drawing did not return 1");
    };
    if (through_entry)
        rules::RenderBothChannels(expected.row0, expected.w, expected.h, expected.pitch,
                                  block.get(), &ModuleRamp(0), &ModuleRamp(1));
    else
        rules::PlotLagTrace(expected.row0, expected.w, expected.h, expected.pitch, block.get(),
                            g_case.channel, ramp.get());

    draw();
    CheckMargins(frame, background.get());
    CheckSame(frame, expected.memory.get(), "drawing differs from the rule-by-rule drawing");
    draw();
    CheckSame(frame, expected.memory.get(), "a second identical call changed the frame");

    // Every other copy of the drawing loops this processor runs draws the same frame.
    if (!through_entry) {
        static const struct {
            TracePath path;
            const char *differs;
        } kOthers[] = {
            {TracePath::kPlain, "the plain copy differs from the rule-by-rule drawing"},
            {TracePath::kAvx2, "the avx2 copy differs from the rule-by-rule drawing"},
            {TracePath::kAvx512, "the avx512 copy differs from the rule-by-rule drawing"},
            {TracePath::kLargeFrame, "the large-frame path differs from the rule-by-rule drawing"},
        };
        for (const auto &other : kOthers) {
            if (other.path == DefaultTracePath() || !TracePathAvailable(other.path)) continue;
            std::memcpy(frame.memory.get(), background.get(), frame.size * sizeof(uint32_t));
            Expect(PlotLagTraceOn(other.path, frame.row0, frame.w, frame.h, frame.pitch,
                                  block->samples[g_case.channel], ramp.get()) == 1,
                   "drawing did not return 1");
            CheckMargins(frame, background.get());
            CheckSame(frame, expected.memory.get(), other.differs);
        }
    }
    return 0;
}
