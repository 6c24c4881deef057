/*
 * Formats a check's progress, figures and verdict as lines of text and reads such lines back into
 * a ChildReport. The formatters pass through Line, which keeps each message to one line, and
 * ParseChildOutput splits the output at those line breaks and then at the first space. The parser
 * does not rely on its input having come from these formatters: it cleans or checks each piece
 * again. FormatFaultLine stands apart, building its line in the caller's buffer without
 * allocating.
 */
#include "host/check/protocol.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvantile::host::check {

namespace {

// One line: no line break inside, whatever the text held.
std::string Line(const char *word, const std::string &text) {
    std::string line = word;
    line += ' ';
    for (char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
    line += '\n';
    return line;
}

// kNone gives an empty word. The parser compares incoming words with these same strings, so writer
// and reader cannot disagree.
const char *VerdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::kPass: return "pass";
        case Verdict::kFail: return "fail";
        case Verdict::kSkip: return "skip";
        case Verdict::kNone: break;
    }
    return "";
}

// Printable text of at most kMaxText bytes. Bytes from 0x80 up pass (UTF-8 names); the JSON
// reporter replaces what is not valid UTF-8.
std::string Clean(std::string_view text) {
    // The cut counts bytes, so it can fall inside a UTF-8 sequence.
    std::string out(text.substr(0, kMaxText));
    for (char &c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

bool ValidKey(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Stops one byte short of cap, which leaves room for the closing NUL: with cap 8, at most 7
// characters are written.
size_t Append(char *out, size_t at, size_t cap, const char *text) {
    while (*text != '\0' && at + 1 < cap) out[at++] = *text++;
    return at;
}

}  // namespace

std::string CaseLine(const std::string &text) {
    return Line("case", text);
}

std::string ValueLine(const std::string &key, double value) {
    char number[64];
    std::snprintf(number, sizeof number, "%.6g", value);
    return Line("value", key + " " + number);
}

std::string VerdictLine(Verdict verdict, const std::string &text) {
    return Line(VerdictWord(verdict), text);
}

size_t FormatFaultLine(char *out, size_t cap, const char *access, uintptr_t address,
                       const char *zone) {
    // With no bytes at all there is no place even for the NUL.
    if (cap == 0) return 0;
    size_t at = Append(out, 0, cap, "fault ");
    at = Append(out, at, cap, access);
    at = Append(out, at, cap, " at 0x");
    // Two hex digits for each byte of an address, so 16 on a 64-bit system.
    char digits[2 * sizeof(uintptr_t)];
    int n = 0;
    uintptr_t rest = address;
    // Digits come out lowest first: 0x1000 is stored as 0, 0, 0, 1 and copied out backwards below.
    // The do-while lets address 0 still give one digit.
    do {
        digits[n++] = "0123456789abcdef"[rest & 15];
        rest >>= 4;
    } while (rest != 0);
    while (n > 0 && at + 1 < cap) out[at++] = digits[--n];
    if (zone != nullptr) {
        at = Append(out, at, cap, ", in ");
        at = Append(out, at, cap, zone);
    } else if (address < 65536) {
        // Reading a member through a null pointer faults at a small offset, not at 0, so the
        // lowest 64 KiB all count as null.
        at = Append(out, at, cap, ", a null pointer");
    } else {
        at = Append(out, at, cap, ", outside every buffer the check handed over");
    }
    at = Append(out, at, cap, "\n");
    out[at] = '\0';
    return at;
}

ChildReport ParseChildOutput(std::string_view output) {
    ChildReport report;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A child that dies while writing leaves a last line without its line break; it is still
        // read.
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view word = line.substr(0, space);
        const std::string_view rest = line.substr(space + 1);
        if (word == "case") {
            report.last_case = Clean(rest);
        } else if (word == "fault") {
            report.fault = Clean(rest);
        } else if (word == "value") {
            const size_t gap = rest.find(' ');
            if (gap == std::string_view::npos || report.values.size() >= kMaxValues) continue;
            const std::string key(rest.substr(0, gap));
            // strtod needs a terminated string, which a view into the output is not.
            const std::string number(rest.substr(gap + 1, 64));
            char *number_end = nullptr;
            const double value = std::strtod(number.c_str(), &number_end);
            // The whole text must be a number: "12x" is dropped, and so are infinities and NaN,
            // which JSON cannot express.
            if (!ValidKey(key) || number_end == number.c_str() || *number_end != '\0' ||
                !std::isfinite(value))
                continue;
            report.values.emplace_back(key, value);
        } else if (report.verdict == Verdict::kNone) {
            for (Verdict v : {Verdict::kPass, Verdict::kFail, Verdict::kSkip})
                if (word == VerdictWord(v)) {
                    report.verdict = v;
                    report.verdict_text = Clean(rest);
                }
        }
    }
    return report;
}

}  // namespace corvantile::host::check
