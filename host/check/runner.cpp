/*
 * Starts one child for each scheduled check, polls them in turn from one loop until each has
 * ended, then has Interpret turn what was gathered into Results. A Running record carries a
 * child's output, deadline and outcome from start to result. On the child's side, RunInChild
 * rebuilds a CheckContext from the request and RunCheckHere runs the check, whose verdict goes
 * through a Reporter, not a return value.
 */
#include "host/check/runner.h"

#include <algorithm>
#include <cstdio>

#include "host/check/protocol.h"
#include "host/check/registry.h"

namespace corvantile::host::check {

namespace {

int RunInChild(const ChildRequest &request) {
    CheckContext context;
    context.module = request.module;
    context.profile = FindProfile(request.expect);
    // An unknown profile name falls back to the plain profile, so the context has a profile in
    // either case.
    if (context.profile == nullptr) context.profile = &PlainProfile();
    context.seed = request.seed;
    return RunCheckHere(request.check, context);
}

struct Running {
    Scheduled check;
    ChildProcess *child = nullptr;
    std::string output;
    double deadline = 0;
    bool timed_out = false;
    bool done = false;
    ChildOutcome outcome;
    std::string start_error;
};

}  // namespace

std::vector<Result> RunChildren(const std::vector<Scheduled> &checks, const RunRequest &request) {
    std::vector<Running> running(checks.size());
    for (size_t i = 0; i < checks.size(); ++i) {
        Running &r = running[i];
        r.check = checks[i];
        ChildRequest child;
        child.check = r.check.name;
        child.module = request.module;
        child.expect = request.profile->name;
        child.seed = request.seed;
        child.run_in_child = RunInChild;
        r.child = StartChild(child, &r.start_error);
        // Taken after the start, so each child gets its full time however long the earlier ones
        // took to launch.
        r.deadline = NowSeconds() + request.timeout;
        if (r.child == nullptr) r.done = true;
    }
    for (;;) {
        bool all_done = true;
        for (Running &r : running) {
            if (r.done) continue;
            std::string fresh;
            const bool ended = PollChild(r.child, &fresh, &r.outcome);
            // A module can write to the channel without end: what is past the cap is dropped.
            const size_t room = kMaxOutput - std::min(kMaxOutput, r.output.size());
            // Output is still taken from the child once the cap is reached, but room is then 0 and
            // nothing is appended.
            r.output.append(fresh, 0, std::min(room, fresh.size()));
            if (ended) {
                r.done = true;
                continue;
            }
            all_done = false;
            if (!r.timed_out && NowSeconds() > r.deadline) {
                // Makes the kill happen once; polling goes on until the child is seen to have
                // ended.
                r.timed_out = true;
                KillChild(r.child);
            }
        }
        if (all_done) break;
        SleepMilliseconds(2);
    }
    std::vector<Result> results;
    for (Running &r : running) {
        if (r.child == nullptr) {
            Result failed;
            failed.name = r.check.name;
            failed.reported_only = r.check.reported_only;
            failed.text = r.start_error;
            results.push_back(failed);
            continue;
        }
        results.push_back(Interpret(r.check, r.output, r.outcome, r.timed_out, request.timeout));
        ReleaseChild(r.child);
    }
    return results;
}

int RunCheckHere(const std::string &name, const CheckContext &context) {
    InstallFaultReporter();
    Reporter reporter;
    if (name == "probe") {
        RunProbe(context, reporter);
    } else if (const CheckInfo *info = FindCheck(name)) {
        info->run(context, reporter);
    } else {
        reporter.Fail("no check named " + name);
    }
    // A check that returns silently counts as failed, not as passed.
    if (!reporter.Decided()) reporter.Fail("the check ended without a verdict");
    // Zero even after a failure, since the verdict travels on the channel.
    return 0;
}

}  // namespace corvantile::host::check
