/*
 * Prints the record of one module given by path, using LoadModule and UnloadModule directly. Usage
 * errors and load failures go to stderr with status 2, while the record and the help text go to
 * stdout with status 0.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/commands.h"
#include "host/module_loader.h"

namespace corvantile::host {

int RunInfo(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("usage: corvantile-host info MODULE\n\n"
                    "Loads MODULE by path, calls QueryModule once and prints the record.\n");
        return 0;
    }
    // argv[0] is the command's own name, so 2 means exactly one argument. Help was handled above,
    // as it has the same count.
    if (argc != 2) {
        std::fprintf(stderr, "corvantile-host info: expected one MODULE path (try --help)\n");
        return 2;
    }
    LoadedModule module;
    std::string error;
    if (!LoadModule(argv[1], &module, &error)) {
        std::fprintf(stderr, "corvantile-host info: %s\n", error.c_str());
        return 2;
    }
    const ModuleRecord &r = *module.record;
    std::printf("name          %s\n", r.name != nullptr ? r.name : "(null)");
    std::printf("version       %" PRIu32 "\n", r.version);
    std::printf("request_mask  %" PRIu32 "\n", r.request_mask);
    std::printf("prepare       %s\n", r.prepare != nullptr ? "set" : "null");
    std::printf("render        %s\n", r.render != nullptr ? "set" : "null");
    // Only equality is tested, so three null entries also print "one entry".
    std::printf("aux entries   %s\n",
                r.aux_entry_1 == r.aux_entry_2 && r.aux_entry_2 == r.aux_entry_3 ? "one entry"
                                                                                   : "differ");
    std::printf("reserved      %s\n",
                r.reserved_1 == nullptr && r.reserved_2 == nullptr ? "null" : "set");
    // Comes after the last print because r refers to the module's record, which must not be read
    // once the library is unloaded.
    UnloadModule(&module);
    return 0;
}

}  // namespace corvantile::host
