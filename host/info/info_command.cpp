// corvantile-host info MODULE: loads a module as a player does and prints what its record says.
#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "host/commands.h"
#include "host/loader/module_handle.h"
#include "host/options/option_table.h"

namespace corvantile::host {

int RunInfo(int argc, char **argv) {
    CLI::App app("Loads MODULE by path, calls QueryModule once and prints the record.",
                 "corvantile-host info");
    std::string path;
    app.add_option("MODULE", path, "the module's path")->required();
    // A status of zero or more means the run ends here with it; a negative one means the arguments
    // were taken and the command goes on.
    const int status = ParseCommandLine(app, argc, argv, "corvantile-host info");
    if (status >= 0) return status;
    // The record as it is, whatever the rule makes of it: info reports, it does not drive.
    ModuleHandle module;
    // Stopping after kQuery means the module's prepare is never run, and with the rule off Open
    // still succeeds for a record that hosts would refuse.
    OpenOptions options;
    options.last = ModuleStep::kQuery;
    options.record_rule = false;
    std::string error;
    if (!module.Open(path, &error, options)) {
        std::fprintf(stderr, "corvantile-host info: %s\n", error.c_str());
        return 2;
    }
    // Open fails when QueryModule returns null, so the pointer can be followed here.
    const ModuleRecord &r = *module.record();
    std::printf("name          %s\n", r.name != nullptr ? r.name : "(null)");
    std::printf("version       %" PRIu32 "\n", r.version);
    std::printf("request_mask  %" PRIu32 "\n", r.request_mask);
    std::printf("prepare       %s\n", r.prepare != nullptr ? "set" : "null");
    std::printf("render        %s\n", r.render != nullptr ? "set" : "null");
    // Three outcomes: entries that are not all equal print "differ", equal ones print "null" or
    // "all three the same entry", so testing aux_entry_1 alone is enough once they match.
    const bool same_aux = r.aux_entry_1 == r.aux_entry_2 && r.aux_entry_2 == r.aux_entry_3;
    std::printf("aux entries   %s\n", !same_aux                  ? "differ"
                                      : r.aux_entry_1 == nullptr ? "null"
                                                                 : "all three the same entry");
    std::printf("reserved      %s\n",
                r.reserved_1 == nullptr && r.reserved_2 == nullptr ? "null" : "set");
    // The refusal is one more line of the report, not an error: the status stays 0.
    if (const std::string problem = RecordProblem(r); !problem.empty())
        std::printf("hosts         refuse it: %s\n", problem.c_str());
    return 0;
}

}  // namespace corvantile::host
