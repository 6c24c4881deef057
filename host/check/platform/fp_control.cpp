/*
 * Reads, sets, compares and describes the floating-point control state of the calling thread.
 * FpStartState builds a state, WriteFpControl puts it in force, and two ReadFpControl results
 * taken around a call can be compared and passed to DescribeFpChange. Fields the platform does not
 * use keep their zero defaults on both sides, so comparing all three fields works everywhere.
 */
#include "host/check/platform/fp_control.h"

#include <cfenv>
#include <cstdio>

namespace corvantile::host::check {

namespace {

#if defined(__x86_64__) || defined(__i386__)
#define CORVANTILE_X86 1
// The six sticky exception flags, bits 0 to 5. Ordinary arithmetic sets them, so leaving them in
// the comparison would report a change after almost any inexact result.
constexpr uint32_t kMxcsrFlags = 0x3Fu;

uint32_t ReadMxcsr() {
    uint32_t word = 0;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}
void WriteMxcsr(uint32_t word) {
    asm volatile("ldmxcsr %0" : : "m"(word));
}
uint16_t ReadX87() {
    uint16_t word = 0;
    // The no-wait form stores the control word without first raising a pending x87 exception.
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}
void WriteX87(uint16_t word) {
    asm volatile("fldcw %0" : : "m"(word));
}
#endif

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace

bool operator==(const FpControl &a, const FpControl &b) {
    return a.mxcsr == b.mxcsr && a.x87 == b.x87 && a.rounding == b.rounding;
}

FpControl ReadFpControl() {
    FpControl control;
#if defined(CORVANTILE_X86)
    control.mxcsr = ReadMxcsr() & ~kMxcsrFlags;
    control.x87 = ReadX87();
#else
    control.rounding = std::fegetround();
#endif
    return control;
}

void WriteFpControl(const FpControl &control) {
#if defined(CORVANTILE_X86)
    // The sticky flags as they are: they are not the entry's to keep or clear.
    WriteMxcsr(control.mxcsr | (ReadMxcsr() & kMxcsrFlags));
    WriteX87(control.x87);
#else
    std::fesetround(control.rounding);
#endif
}

FpControl FpStartState(int index) {
    FpControl control;
#if defined(CORVANTILE_X86)
    control.mxcsr = 0x1F80u;  // all exceptions masked, round to nearest
    control.x87 = 0x037Fu;    // all exceptions masked, 64-bit precision, round to nearest
    if (index == 1) {
        // Gives 0xBFC0 from 0x1F80; the exception masks stay set, so the state changes results but
        // does not make arithmetic trap.
        control.mxcsr |= 0x2000u | 0x8000u | 0x0040u;  // round down, FTZ, DAZ
        // Clears the precision and rounding fields before setting them, because or-ing alone would
        // leave the default's 64-bit precision bits: 0x037F becomes 0x007F, then 0x0A7F.
        control.x87 = static_cast<uint16_t>((control.x87 & ~0x0F00u) | 0x0200u | 0x0800u);
    }
#else
    control.rounding = index == 1 ? FE_DOWNWARD : FE_TONEAREST;
#endif
    return control;
}

const char *FpStartStateName(int index) {
    return index == 1 ? "rounding down, flush-to-zero" : "the default state";
}

// Returns an empty string when the states are equal; otherwise the parts for each differing field
// are joined with semicolons.
std::string DescribeFpChange(const FpControl &before, const FpControl &after) {
    std::string text;
    if (before.mxcsr != after.mxcsr) {
        text = "MXCSR " + Hex(before.mxcsr) + " became " + Hex(after.mxcsr);
        // The xor keeps just the bits that differ, and each mask below picks one group of them.
        // From 0x1F80 to 0xBFC0 it is 0xA040: flush-to-zero on, denormals-are-zero on, rounding
        // mode changed.
        const uint32_t changed = before.mxcsr ^ after.mxcsr;
        std::string what;
        if ((changed & 0x8000u) != 0)
            what += (after.mxcsr & 0x8000u) != 0 ? "flush-to-zero turned on"
                                                 : "flush-to-zero turned off";
        if ((changed & 0x0040u) != 0)
            what += std::string(what.empty() ? "" : ", ") + ((after.mxcsr & 0x0040u) != 0
                                                                 ? "denormals-are-zero turned on"
                                                                 : "denormals-are-zero turned off");
        if ((changed & 0x6000u) != 0)
            what += std::string(what.empty() ? "" : ", ") + "rounding mode changed";
        if ((changed & 0x1F80u) != 0)
            what += std::string(what.empty() ? "" : ", ") + "exception masks changed";
        // A change outside the named groups leaves this empty, and the two hex words then stand
        // alone.
        if (!what.empty()) text += " (" + what + ")";
    }
    if (before.x87 != after.x87) {
        if (!text.empty()) text += "; ";
        text += "the x87 control word " + Hex(before.x87) + " became " + Hex(after.x87);
        // The same for the x87 word: 0x037F to 0x0A7F differs in 0x0900, which reads as precision
        // changed and rounding mode changed.
        const unsigned changed = static_cast<unsigned>(before.x87 ^ after.x87);
        std::string what;
        if ((changed & 0x0300u) != 0) what += "precision changed";
        if ((changed & 0x0C00u) != 0)
            what += std::string(what.empty() ? "" : ", ") + "rounding mode changed";
        if ((changed & 0x003Fu) != 0)
            what += std::string(what.empty() ? "" : ", ") + "exception masks changed";
        if (!what.empty()) text += " (" + what + ")";
    }
    if (before.rounding != after.rounding) {
        if (!text.empty()) text += "; ";
        text += "the rounding mode " + std::to_string(before.rounding) + " became " +
                std::to_string(after.rounding);
    }
    return text;
}

}  // namespace corvantile::host::check
