// The checks of `corvantile-host check`, each run on its own in a child process. A check
// reports through a Reporter: the case it is on (so a crash or a hang can be placed), then one
// verdict. The parent reads these lines from the child's channel (check_command.cpp).
#ifndef CORVANTILE_HOST_CHECK_SUITE_H
#define CORVANTILE_HOST_CHECK_SUITE_H

#include <cstdint>
#include <string>

namespace corvantile::host::check {

struct SuiteOptions {
    std::string module;       // path as given
    bool corvantile = false;  // hold the module to Corvantile's record and writable area
    uint64_t seed = 0;        // drives every random choice
};

// Lines of the child's channel: "case TEXT", "value KEY NUMBER", "fault TEXT" (from the fault
// reporter) and one final "pass TEXT", "fail TEXT" or "skip TEXT".
class Reporter {
  public:
    void Case(const std::string &text);
    void Value(const std::string &key, double value);
    void Pass(const std::string &detail);
    void Fail(const std::string &reason);
    void Skip(const std::string &reason);
    bool Decided() const { return decided_; }

  private:
    bool decided_ = false;
};

struct CheckInfo {
    const char *name;
    bool counted;  // counted in "N passed, N failed"; the speed report is not
    void (*run)(const SuiteOptions &options, Reporter &reporter);
};

// In the order they are reported. "probe" is not among them: it only tells whether MODULE is a
// loadable library exporting QueryModule at all.
const CheckInfo *Checks(int *count);
const CheckInfo *FindCheck(const std::string &name);

// Opens MODULE and finds QueryModule without calling it: pass, or fail with the reason.
void RunProbe(const SuiteOptions &options, Reporter &reporter);

// Runs one check (or "probe") with the channel already set up; the child's exit status.
int RunCheckHere(const std::string &name, const SuiteOptions &options);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_SUITE_H
