// win32_copies_check COPY [SEEDS]: one copy of the drawing loops as the Windows module carries
// it, held to the rule-by-rule reference under Wine. The module's own objects are linked in
// (compiled as for Corvantile.svp, cmake/win32-module.cmake), since the DLL itself picks one
// copy and reads nothing that could make it take another. Runs the exactness battery of
// tests/kernel/lag_trace_exact_test.cpp: every shape on the fixed geometries, then SEEDS seeded
// cases (default 3000).
//
// Exit status: 0 every frame equal to the reference's, 1 a difference, 2 bad arguments, 77 the
// copy cannot run on this processor (ctest shows the test as skipped, with the reason).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "draw/lag_trace.h"
#include "tests/support/trace_battery.h"

namespace {

using corvantile::TracePath;

void Usage(FILE *out) {
    std::fprintf(out,
                 "usage: win32_copies_check COPY [SEEDS]\n"
                 "\n"
                 "Draws the exactness battery on one copy of the Windows module's drawing loops\n"
                 "(plain, avx2 or avx512; large-frame for the path of frames beyond 2^31 pixels)\n"
                 "and compares every frame with the rule-by-rule reference. SEEDS: how many\n"
                 "seeded cases after the fixed ones, default 3000.\n"
                 "\n"
                 "Exit status: 0 all equal, 1 a difference, 2 bad arguments, 77 the copy cannot\n"
                 "run on this processor.\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        Usage(stdout);
        return 0;
    }
    const TracePath kNamed[] = {TracePath::kPlain, TracePath::kAvx2, TracePath::kAvx512,
                                TracePath::kLargeFrame};
    const TracePath *copy = nullptr;
    if (argc >= 2)
        for (const TracePath &c : kNamed)
            if (std::strcmp(argv[1], corvantile::TracePathName(c)) == 0) copy = &c;
    char *end = nullptr;
    const unsigned long seeds = argc == 3 ? std::strtoul(argv[2], &end, 10) : 3000;
    if (copy == nullptr || argc > 3 || (argc == 3 && (*end != '\0' || argv[2][0] == '\0'))) {
        Usage(stderr);
        return 2;
    }
    const char *name = corvantile::TracePathName(*copy);
    if (!corvantile::TracePathAvailable(*copy)) {
        std::printf("SKIP %s: cannot run here: %s\n", name,
                    corvantile::check::WhyPathCannotRun(*copy).c_str());
        return 77;
    }

    const std::vector<TracePath> paths = {*copy};
    long cases = 0;
    int failures = 0;
    auto check = [&](const corvantile::check::TraceCase &c) {
        ++cases;
        const std::string difference = corvantile::check::CompareWithRules(c, paths);
        if (difference.empty()) return;
        if (++failures <= 5)
            std::printf("FAIL %s: %s: %s\n", name, corvantile::check::Describe(c).c_str(),
                        difference.c_str());
    };
    for (corvantile::host::BlockShape shape : corvantile::host::kBlockShapes)
        for (const corvantile::check::TraceGeometry &g : corvantile::check::FixedTraceGeometries())
            check(corvantile::check::FixedTraceCase(shape, g));
    for (uint32_t seed = 1; seed <= seeds && failures < 5; ++seed)
        check(corvantile::check::SeededTraceCase(seed));

    if (failures != 0) {
        std::printf("FAIL %s: %d of %ld cases differ from the reference\n", name, failures, cases);
        return 1;
    }
    std::printf("PASS %s: %ld cases, every frame equal to the reference's\n", name, cases);
    return 0;
}
