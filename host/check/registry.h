// The checks of `corvantile-host check`, in the order they are reported. The table in
// registry.cpp feeds --list, --help, the runner and the reports; each check lives in a file of
// its own under checks/.
#ifndef CORVANTILE_HOST_CHECK_REGISTRY_H
#define CORVANTILE_HOST_CHECK_REGISTRY_H

#include <string>
#include <vector>

#include "host/check/check.h"

namespace corvantile::host::check {

struct CheckInfo {
    const char *name;
    const char *description;  // one line, for --list and --help
    CheckFunction run;
    // Reported (INFO), never passed or failed, and run alone after the others so that they do
    // not slow it: the speed report.
    bool reported_only;
};

const std::vector<CheckInfo> &Checks();
const CheckInfo *FindCheck(const std::string &name);

// Not a check: only tells whether MODULE is a loadable library exporting QueryModule at all.
void RunProbe(const CheckContext &context, Reporter &reporter);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_REGISTRY_H
