// frame_digests: loads a module as a host does and writes the digest of every frame of the fixed
// list (tests/frame_digest.h). Run on the native Linux module, its output is what the Windows
// module must reproduce under Wine (tests/win32_loader_check.cpp).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "host/loader/module_loader.h"
#include "tests/support/frame_digest.h"

namespace {

void Usage(FILE *out) {
    std::fprintf(out,
                 "usage: frame_digests MODULE [-o FILE]\n"
                 "\n"
                 "Loads MODULE by path, draws a fixed list of sample blocks on a fixed list of\n"
                 "frame geometries through its record and writes one line per entry call:\n"
                 "name, result, changed words and the FNV-1a 64 digest of the frame, to FILE\n"
                 "or standard output.\n"
                 "\n"
                 "Exit status: 0 written, 1 the module broke a rule of the interface (the\n"
                 "digests are written all the same), 2 bad arguments or an error.\n");
}

}  // namespace

int main(int argc, char **argv) {
    const char *module_path = nullptr;
    const char *output = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            Usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (argv[i][0] != '-' && module_path == nullptr) {
            module_path = argv[i];
        } else {
            std::fprintf(stderr, "frame_digests: unexpected argument '%s' (try --help)\n",
                         argv[i]);
            return 2;
        }
    }
    if (module_path == nullptr) {
        Usage(stderr);
        return 2;
    }

    corvantile::host::LoadedModule module;
    std::string error;
    if (!corvantile::host::LoadModule(module_path, &module, &error)) {
        std::fprintf(stderr, "frame_digests: %s\n", error.c_str());
        return 2;
    }
    const ModuleRecord *record = module.record;
    if (record->prepare == nullptr || record->render == nullptr) {
        std::fprintf(stderr, "frame_digests: %s: the record has no prepare or render entry\n",
                     module_path);
        corvantile::host::UnloadModule(&module);
        return 2;
    }
    corvantile::check::EntryCalls calls;
    calls.prepare = [record] { return record->prepare(); };
    calls.render = [record](uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                            const SampleBlock *block) {
        return record->render(pixels, width, height, pitch, block);
    };
    const corvantile::check::DigestRun run = corvantile::check::DigestFrames(calls);
    corvantile::host::UnloadModule(&module);

    const std::string text = "# frame digests: name result changed digest\n" +
                             corvantile::check::FormatObservations(run.observations);
    if (output != nullptr) {
        // Written beside and renamed, so a reader never sees half a list.
        const std::string partial = std::string(output) + ".partial";
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out || std::rename(partial.c_str(), output) != 0) {
            std::fprintf(stderr, "frame_digests: cannot write %s\n", output);
            std::remove(partial.c_str());
            return 2;
        }
    } else {
        std::fputs(text.c_str(), stdout);
    }
    for (const std::string &problem : run.problems)
        std::fprintf(stderr, "frame_digests: %s\n", problem.c_str());
    return run.problems.empty() ? 0 : 1;
}
