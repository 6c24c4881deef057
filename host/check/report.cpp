/*
 * Counts results by status and renders them as text or as JSON. Both reports take their status
 * words, their fallback case text and their totals from the same helpers, so they agree about a
 * run. The JSON is built as a tree of objects, and escaping is left to the final dump.
 */
#include "host/check/report.h"

#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace corvantile::host::check {

namespace {

const char *StatusWord(Result::Status status) {
    switch (status) {
        case Result::kPass: return "pass";
        case Result::kFail: return "fail";
        case Result::kSkip: return "skip";
        case Result::kInfo: return "info";
    }
    return "";
}

// Works for the letters a to z alone, which is what StatusWord returns: 'p' - 'a' + 'A' is 'P'. A
// space or a hyphen would come out as another character.
std::string Upper(const char *word) {
    std::string text = word;
    for (char &c : text) c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// An empty case means that the child ended before it named one.
std::string CaseOf(const Result &r) {
    return r.last_case.empty() ? "starting the check" : r.last_case;
}

}  // namespace

Tally Count(const std::vector<Result> &results) {
    // kInfo is counted nowhere, so the three totals can add up to less than the number of results.
    Tally tally;
    for (const Result &r : results) {
        if (r.status == Result::kPass) ++tally.passed;
        if (r.status == Result::kFail) ++tally.failed;
        if (r.status == Result::kSkip) ++tally.skipped;
    }
    return tally;
}

std::string TextReport(const std::vector<Result> &results, const RunSummary &run) {
    std::string out;
    for (const Result &r : results) {
        out += Upper(StatusWord(r.status)) + " " + r.name + ": " + r.text;
        if (r.status == Result::kFail)
            out += " (case: " + CaseOf(r) + "; seed " + std::to_string(run.seed) + ")";
        out += "\n";
    }
    const Tally tally = Count(results);
    out += std::to_string(tally.passed) + " passed, " + std::to_string(tally.failed) + " failed";
    if (tally.skipped > 0) out += ", " + std::to_string(tally.skipped) + " skipped";
    return out + "\n";
}

std::string JsonReport(const std::vector<Result> &results, const RunSummary &run) {
    using nlohmann::ordered_json;
    // ordered_json keeps keys in the order they are added; the plain json type would sort them by
    // name.
    ordered_json checks = ordered_json::array();
    for (const Result &r : results) {
        ordered_json check = {{"name", r.name}, {"status", StatusWord(r.status)}};
        const bool failed = r.status == Result::kFail || r.status == Result::kSkip;
        check[failed ? "reason" : "detail"] = r.text;
        if (r.status == Result::kFail) {
            check["case"] = CaseOf(r);
            check["seed"] = run.seed;
        }
        if (!r.values.empty()) {
            ordered_json values = ordered_json::object();
            // A key reported twice keeps its first place but takes the later value.
            for (const auto &[key, value] : r.values) values[key] = value;
            check["values"] = values;
        }
        checks.push_back(check);
    }
    const Tally tally = Count(results);
    const ordered_json report = {{"module", run.module},   {"expect", run.expect},
                                 {"seed", run.seed},       {"timeout_seconds", run.timeout},
                                 {"checks", checks},       {"passed", tally.passed},
                                 {"failed", tally.failed}, {"skipped", tally.skipped}};
    // Indents by two spaces and leaves non-ASCII characters unescaped; with the default error
    // handler, dump would throw on invalid UTF-8.
    return report.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace corvantile::host::check
