// corvantile-host: our stand-in for the media player. One program, one subcommand per job.
#include <cstdio>
#include <cstring>

#include "host/commands.h"

namespace {

struct Command {
    const char *name;
    const char *summary;
    int (*run)(int argc, char **argv);  // argv[0] is the command's name
};

// Commands only some builds have are guarded by the build's feature macros.
const Command kCommands[] = {
    {"info", "load a module and print its record", corvantile::host::RunInfo},
    {"check", "validate a module: record, bounds, behaviour, real-time safety, load/unload",
     corvantile::host::RunCheck},
#if defined(CORVANTILE_HAVE_MEDIA)
    {"render", "render audio through a module into pictures or video", corvantile::host::RunRender},
#endif
};

void PrintUsage(FILE *out) {
    std::fprintf(out,
                 "usage: corvantile-host COMMAND [options]\n"
                 "\n"
                 "Loads visualisation modules of the Corvantile interface and runs them as a\n"
                 "media player does.\n"
                 "\n"
                 "commands:\n");
    for (const Command &c : kCommands) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\n"
                 "'corvantile-host COMMAND --help' describes a command.\n"
                 "  -h, --help     this text\n"
                 "  --version      the program's version\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const char *name = argv[1];
    if (std::strcmp(name, "-h") == 0 || std::strcmp(name, "--help") == 0 ||
        std::strcmp(name, "help") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    if (std::strcmp(name, "--version") == 0) {
        std::printf("corvantile-host %s\n", corvantile::host::kVersion);
        return 0;
    }
    for (const Command &c : kCommands)
        if (std::strcmp(name, c.name) == 0) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "corvantile-host: unknown command '%s' (try --help)\n", name);
    return 2;
}
