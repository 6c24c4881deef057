// The line protocol between a check's child process and the validator: everything written to
// the channel and everything read back from it is formatted and parsed here.
//
//   case TEXT          the case the check is on now (the last one places a crash or a hang)
//   value KEY NUMBER   a figure worth recording (KEY: a-z, 0-9, _)
//   fault TEXT         a memory fault, written by the fault reporter as the child dies of it
//   pass TEXT | fail TEXT | skip TEXT   the verdict; only the first counts
//
// The module under test runs in the child and can write anything to the channel, so the parser
// takes any bytes: unknown lines are ignored, control characters become '?', texts are cut at
// kMaxText bytes and no more than kMaxValues values are kept.
#ifndef CORVANTILE_HOST_CHECK_PROTOCOL_H
#define CORVANTILE_HOST_CHECK_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvantile::host::check {

inline constexpr size_t kMaxText = 2048;
inline constexpr size_t kMaxValues = 16;
// What the parent keeps of one child's output; the rest is read and dropped.
inline constexpr size_t kMaxOutput = 1 << 20;

enum class Verdict { kNone, kPass, kFail, kSkip };

std::string CaseLine(const std::string &text);
std::string ValueLine(const std::string &key, double value);
std::string VerdictLine(Verdict verdict, const std::string &text);

// "fault write at 0x1000, in the guard page above the frame\n" into out (cap bytes, always
// NUL-terminated); zone may be null. Async-signal-safe: the fault reporters call it from the
// handler. Returns the length.
size_t FormatFaultLine(char *out, size_t cap, const char *access, uintptr_t address,
                       const char *zone);

struct ChildReport {
    std::string last_case;  // empty when the check never named one
    std::string fault;      // the last fault line's text
    Verdict verdict = Verdict::kNone;
    std::string verdict_text;
    std::vector<std::pair<std::string, double>> values;
};

ChildReport ParseChildOutput(std::string_view output);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_PROTOCOL_H
