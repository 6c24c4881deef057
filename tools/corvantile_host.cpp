// corvantile-host: our stand-in for the media player. One program, one subcommand per job.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/options/option_table.h"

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
#if defined(CORVANTILE_HAVE_PLAY)
    {"play", "play audio with a module drawing live in a window", corvantile::host::RunPlay},
#endif
};

std::string CommandList() {
    std::string text = "commands:\n";
    for (const Command &c : kCommands) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-8s %s\n", c.name, c.summary);
        text += line;
    }
    return text + "\n'corvantile-host COMMAND --help' describes a command.";
}

int Main(int argc, char **argv) {
    // A command takes everything after its name, as it was given.
    if (argc >= 2)
        for (const Command &c : kCommands)
            if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);

    CLI::App app(
        "Loads visualisation modules of the Corvantile interface and runs them as a\n"
        "media player does.",
        "corvantile-host");
    app.set_version_flag("--version", std::string("corvantile-host ") + corvantile::host::kVersion,
                         "the program's version");
    std::string command;
    app.add_option("COMMAND", command, "the command to run");
    app.footer(CommandList());
    const int status = corvantile::host::ParseCommandLine(app, argc, argv, "corvantile-host");
    if (status >= 0) return status;
    if (command == "help") {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }
    if (command.empty()) {
        std::fputs(app.help().c_str(), stderr);
        return 2;
    }
    std::fprintf(stderr, "corvantile-host: unknown command '%s' (try --help)\n", command.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    // What a command does not catch itself (memory running out while the command line is read)
    // is still one line and status 2, not an abort.
    try {
        return Main(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvantile-host: %s\n", e.what());
        return 2;
    }
}
