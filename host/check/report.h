// The outcome of each check as the parent saw it, and the two reports made of them: text, one
// line per check and a closing tally, and one JSON object.
#ifndef CORVANTILE_HOST_CHECK_REPORT_H
#define CORVANTILE_HOST_CHECK_REPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvantile::host::check {

struct Result {
    std::string name;
    bool reported_only = false;
    enum Status { kPass, kFail, kSkip, kInfo } status = kFail;
    std::string text;       // detail of a pass, reason of a failure
    std::string last_case;  // the case the check was on when it ended
    std::vector<std::pair<std::string, double>> values;
    bool verdict = false;  // the check itself gave the status (not a crash, hang or lost child)
};

struct RunSummary {
    std::string module;
    std::string expect;  // the profile's name
    uint64_t seed = 0;
    double timeout = 0;
};

struct Tally {
    int passed = 0, failed = 0, skipped = 0;
};
Tally Count(const std::vector<Result> &results);

std::string TextReport(const std::vector<Result> &results, const RunSummary &run);
// Invalid UTF-8 in a module's texts is replaced, never an error.
std::string JsonReport(const std::vector<Result> &results, const RunSummary &run);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_REPORT_H
