// frame_digests: loads a module as a host does and writes the digest of every frame of the fixed
// list (tests/support/frame_digest.h). Run on the native Linux module, its output is what the
// Windows module must reproduce under Wine (tests/win32_loader_check.cpp).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/loader/module_handle.h"
#include "tests/support/frame_digest.h"
#if !defined(_WIN32)
#include <csignal>

#include "tests/support/piped_entries.h"
#endif

namespace {

// The stream is the caller's choice: main sends the text to standard output for --help (status 0)
// and to standard error when nothing names what to draw through (status 2).
void Usage(FILE *out) {
    std::fprintf(out,
                 "usage: frame_digests [-o FILE] [--expect FILE] MODULE\n"
                 "       frame_digests [-o FILE] [--expect FILE] --via COMMAND [ARG...]\n"
                 "\n"
                 "Loads MODULE by path, draws a fixed list of sample blocks on a fixed list of\n"
                 "frame geometries through its record and writes one line per entry call:\n"
                 "name, result, changed words and the FNV-1a 64 digest of the frame, to FILE\n"
                 "or standard output.\n"
                 "\n"
                 "  --via COMMAND ARG...  the entry calls are carried out by COMMAND (a path),\n"
                 "                        started with its standard input and output on pipes\n"
                 "                        (POSIX only; tests/web/entry-server.mjs runs\n"
                 "                        Corvantile.wasm this way under node); everything after\n"
                 "                        it is its own\n"
                 "  --expect FILE         compare with digests written before (by another build)\n"
                 "                        and list every difference\n"
                 "\n"
                 "Exit status: 0 written (and equal to --expect), 1 the module broke a rule of\n"
                 "the interface or drew other frames than --expect (the digests are written all\n"
                 "the same), 2 bad arguments or an error.\n");
}

// The digests of the whole fixed list, drawn through a module loaded by path.
bool DigestLoadedModule(const char *path, corvantile::check::DigestRun *run, std::string *error) {
    // Prepared by the digests themselves, at the points they list.
    corvantile::host::ModuleHandle module;
    corvantile::host::OpenOptions options;
    // Opening stops after the query step, so the first prepare call is one DigestFrames makes
    // through the closures below.
    options.last = corvantile::host::ModuleStep::kQuery;
    if (!module.Open(path, error, options)) return false;
    const ModuleRecord *record = module.record();
    // DigestFrames knows only these two calls, so the same list can be drawn by a loaded module or
    // by a server. The closures hold a bare pointer to the module's record, so they may be used
    // only while `module` is open.
    corvantile::check::EntryCalls calls;
    calls.prepare = [record] { return record->prepare(); };
    calls.render = [record](uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                            const SampleBlock *block) {
        return record->render(pixels, width, height, pitch, block);
    };
    *run = corvantile::check::DigestFrames(calls);
    // True means the list was drawn, not that the module behaved: broken rules are left in
    // run->problems, which main turns into status 1.
    return true;
}

#if !defined(_WIN32)
// The same, each entry call carried out by a server process (--via).
bool DigestThroughServer(const std::vector<std::string> &command, corvantile::check::DigestRun *run,
                         std::string *error) {
    // This holds for the whole process and is not put back. It comes before Start, so it is in
    // force at the first write to the pipe.
    std::signal(SIGPIPE, SIG_IGN);  // a server that dies shows as a failed write instead
    corvantile::check::PipedEntries server;
    if (!server.Start(command, error)) return false;
    corvantile::check::EntryCalls calls;
    // Both closures refer to the local `server`, so `calls` must not outlive this function.
    calls.prepare = [&server] { return server.Prepare(); };
    calls.render = [&server](uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                             const SampleBlock *block) {
        return server.Render(pixels, width, height, pitch, block);
    };
    *run = corvantile::check::DigestFrames(calls);
    // A server that ends badly fails the whole run, although *run is already filled: main then
    // prints the error and writes no digests. command[0] is there to name because main comes here
    // only with a non-empty command.
    if (!server.Finish(error)) {
        *error = command[0] + ": " + *error;
        return false;
    }
    return true;
}
#endif

// Binary mode keeps the bytes as they are on every platform. The result comes from the state of
// `in`, which is failed if the file could not be opened. An empty file still counts as read:
// inserting nothing marks `all` as failed, not `in`.
bool ReadFile(const char *path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char **argv) {
    const char *module_path = nullptr;
    const char *output = nullptr;
    const char *expect_path = nullptr;
    std::vector<std::string> via;
    for (int i = 1; i < argc; ++i) {
        // Acted on as soon as it is reached, so arguments after it are not looked at.
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            Usage(stdout);
            return 0;
        }
        // An option that needs a value matches only if another argument follows. A trailing "-o"
        // therefore falls through to the last branch and is reported as unexpected. The value is
        // taken whatever it looks like, even with a leading dash.
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (std::strcmp(argv[i], "--expect") == 0 && i + 1 < argc) {
            expect_path = argv[++i];
        } else if (std::strcmp(argv[i], "--via") == 0 && i + 1 < argc && module_path == nullptr) {
            // Takes the rest of the line: "--via node server.mjs -q" gives three elements. The
            // loop has to stop here, or the command's own options would be parsed as ours; -o and
            // --expect must therefore come before --via. A module path given earlier rules this
            // branch out, so the two ways of drawing cannot be mixed.
            via.assign(argv + i + 1, argv + argc);
            break;
        } else if (argv[i][0] != '-' && module_path == nullptr) {
            module_path = argv[i];
        } else {
            std::fprintf(stderr, "frame_digests: unexpected argument '%s' (try --help)\n", argv[i]);
            return 2;
        }
    }
    if (module_path == nullptr && via.empty()) {
        Usage(stderr);
        return 2;
    }

    std::vector<corvantile::check::Observation> expected;
    std::string error;
    // Read before anything is drawn or written, so a bad file fails early, and -o may name the
    // same file as --expect: the old digests are already in memory when the new ones replace them.
    if (expect_path != nullptr) {
        std::string text;
        if (!ReadFile(expect_path, &text) ||
            !corvantile::check::ParseObservations(text, &expected, &error)) {
            std::fprintf(stderr, "frame_digests: %s: %s\n", expect_path,
                         error.empty() ? "cannot read it" : error.c_str());
            return 2;
        }
    }

    corvantile::check::DigestRun run;
    bool drawn = false;
    if (!via.empty()) {
#if defined(_WIN32)
        // `drawn` stays false, so this message leaves through the common error exit below.
        error = "--via is not available on Windows";
#else
        drawn = DigestThroughServer(via, &run, &error);
#endif
    } else if (module_path != nullptr) {
        drawn = DigestLoadedModule(module_path, &run, &error);
    }
    // Nothing has been written yet, so an earlier output file survives a run that could not be
    // carried out.
    if (!drawn) {
        std::fprintf(stderr, "frame_digests: %s\n", error.c_str());
        return 2;
    }

    const std::string text = "# frame digests: name result changed digest\n" +
                             corvantile::check::FormatObservations(run.observations);
    if (output != nullptr) {
        // Written beside and renamed, so a reader never sees half a list.
        const std::string partial = std::string(output) + ".partial";
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the test, because buffered text may reach the disk only now and a full
        // disk would show up here. If writing failed, the rename is not tried and the file at
        // `output` stays as it was.
        out.close();
        if (!out || std::rename(partial.c_str(), output) != 0) {
            std::fprintf(stderr, "frame_digests: cannot write %s\n", output);
            std::remove(partial.c_str());
            return 2;
        }
    } else {
        std::fputs(text.c_str(), stdout);
    }
    // Reported after the digests are out, and on standard error, so that they never mix with a
    // list on standard output.
    for (const std::string &problem : run.problems)
        std::fprintf(stderr, "frame_digests: %s\n", problem.c_str());
    // Stays true without --expect, leaving the exit status to the problems alone.
    bool same = true;
    if (expect_path != nullptr) {
        const std::vector<std::string> differences =
            corvantile::check::CompareObservations(expected, run.observations);
        for (const std::string &d : differences)
            std::fprintf(stderr, "frame_digests: differs from %s: %s\n", expect_path, d.c_str());
        same = differences.empty();
        if (same)
            std::fprintf(stderr, "frame_digests: all %zu digests equal those of %s\n",
                         expected.size(), expect_path);
    }
    return run.problems.empty() && same ? 0 : 1;
}
