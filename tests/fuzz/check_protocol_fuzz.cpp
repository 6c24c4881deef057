// Fuzz target for what a module under test controls in the validator's parent: the bytes its
// child writes to the channel. They go through the protocol parser, the verdict and both
// reports; the JSON report must always parse back, and no text may carry a control character
// or a line break into the report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "host/check/protocol.h"
#include "host/check/report.h"
#include "host/check/runner.h"

using namespace corvantile::host::check;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void Printable(const std::string &text) {
    for (char c : text) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks how the child ended; the rest is what it wrote.
    const uint8_t how = data[0];
    const std::string output(reinterpret_cast<const char *>(data + 1), size - 1);
    const ChildReport report = ParseChildOutput(output);
    Require(report.values.size() <= kMaxValues);
    Require(report.verdict_text.size() <= kMaxText && report.last_case.size() <= kMaxText);
    Printable(report.verdict_text);
    Printable(report.last_case);
    Printable(report.fault);

    ChildOutcome outcome;
    outcome.kind = (how & 1) != 0 ? ChildOutcome::kCrashed : ChildOutcome::kExited;
    outcome.code = (how & 2) != 0 ? 1 : 0;
    outcome.description = "exit status 0";
    const Result result = Interpret({"bounds", (how & 4) != 0}, output, outcome, (how & 8) != 0, 2);
    Printable(result.text);
    Require(result.verdict == (report.verdict != Verdict::kNone && (how & 11) == 0));

    const RunSummary run{"m.so", "corvantile", 1, 2};
    const std::string text = TextReport({result}, run);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    Require(lines == 2);
    const nlohmann::json parsed = nlohmann::json::parse(JsonReport({result}, run));
    Require(parsed["checks"].size() == 1);
    return 0;
}
