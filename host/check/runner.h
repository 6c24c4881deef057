// Runs checks in child processes, all at once, each with a time limit, and turns what each child
// wrote and how it ended into a Result. The child's side, RunCheckHere, runs one check.
#ifndef CORVANTILE_HOST_CHECK_RUNNER_H
#define CORVANTILE_HOST_CHECK_RUNNER_H

#include <string>
#include <vector>

#include "host/check/check.h"
#include "host/check/platform/platform.h"
#include "host/check/report.h"

namespace corvantile::host::check {

struct RunRequest {
    std::string module;
    const Profile *profile = nullptr;
    uint64_t seed = 0;
    double timeout = 0;  // seconds per check
};

struct Scheduled {
    std::string name;  // a registered check, or "probe"
    bool reported_only = false;
};

// Starts every check at once and waits for all of them; results in the order given.
std::vector<Result> RunChildren(const std::vector<Scheduled> &checks, const RunRequest &request);

// The result of one child from its output and how it ended.
Result Interpret(const Scheduled &check, const std::string &output, const ChildOutcome &outcome,
                 bool timed_out, double timeout);

// In the child: runs one check (or "probe") with the channel already set up; the exit status.
int RunCheckHere(const std::string &name, const CheckContext &context);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_RUNNER_H
