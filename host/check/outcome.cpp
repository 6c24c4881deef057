// The result of one check's child: its verdict, unless how the child ended overrides it.
#include <cstdio>

#include "host/check/protocol.h"
#include "host/check/runner.h"

namespace corvantile::host::check {

// Turns a finished child's output and the way it ended into one Result. The tests run from the
// strongest evidence down: a timeout, a crash, a missing verdict, a nonzero exit status, and only
// then the verdict the child wrote. Only that last branch sets verdict and status, which is how a
// caller tells a check that decided from a process that broke.
Result Interpret(const Scheduled &check, const std::string &output, const ChildOutcome &outcome,
                 bool timed_out, double timeout) {
    const ChildReport report = ParseChildOutput(output);
    Result result;
    result.name = check.name;
    result.reported_only = check.reported_only;
    result.last_case = report.last_case;
    result.values = report.values;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeout);
    const std::string verdict_text = report.verdict_text;
    if (timed_out) {
        result.text = std::string("timed out after ") + seconds + " s";
    } else if (outcome.kind == ChildOutcome::kCrashed) {
        result.text = "crashed with " + outcome.description;
        if (!report.fault.empty()) result.text += ": " + report.fault;
    } else if (report.verdict == Verdict::kNone) {
        result.text = "the check's process ended (" + outcome.description + ") without a verdict";
    } else if (outcome.code != 0) {
        // A verdict followed by a nonzero exit is not accepted, since the process failed after
        // writing it; its text is kept in the message.
        result.text =
            "the check's process ended with " + outcome.description + " after: " + verdict_text;
    } else {
        result.text = verdict_text;
        result.verdict = true;
        // A pass of a reported-only check becomes kInfo; its skip or failure is treated like that
        // of other checks.
        result.status = report.verdict == Verdict::kPass
                            ? (check.reported_only ? Result::kInfo : Result::kPass)
                        : report.verdict == Verdict::kSkip ? Result::kSkip
                                                           : Result::kFail;
    }
    return result;
}

}  // namespace corvantile::host::check
