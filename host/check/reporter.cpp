// The child's side of the line protocol: what a check reports, written to the parent.
#include "host/check/check.h"
#include "host/check/platform/platform.h"
#include "host/check/protocol.h"

namespace corvantile::host::check {

void Reporter::Case(const std::string &text) {
    WriteToParent(CaseLine(text));
}

void Reporter::Value(const std::string &key, double value) {
    WriteToParent(ValueLine(key, value));
}

void Reporter::Pass(const std::string &detail) {
    if (decided_) return;
    decided_ = true;
    WriteToParent(VerdictLine(Verdict::kPass, detail));
}

void Reporter::Fail(const std::string &reason) {
    if (decided_) return;
    decided_ = true;
    WriteToParent(VerdictLine(Verdict::kFail, reason));
}

void Reporter::Skip(const std::string &reason) {
    if (decided_) return;
    decided_ = true;
    WriteToParent(VerdictLine(Verdict::kSkip, reason));
}

}  // namespace corvantile::host::check
