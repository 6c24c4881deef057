/*
 * Holds the table of checks as one macro list that is expanded twice: once to declare each check's
 * function and once to fill the vector that Checks returns. Declarations and entries therefore
 * cannot drift apart, and a check added to the list needs no other edit here. FindCheck searches
 * that vector by name, while RunProbe stands outside it and has to be called directly.
 */
#include "host/check/registry.h"

#include "host/check/module_under_test.h"

namespace corvantile::host::check {

// One line per check: CHECK(function, name, reported only, description). Its function is
// defined in checks/<name>.cpp.
#define CORVANTILE_CHECKS(CHECK)                                                               \
    CHECK(CheckRecord, "record", false,                                                        \
          "QueryModule exported, two calls give one record; prepare and render set; the "      \
          "profile's record table")                                                            \
    CHECK(CheckBounds, "bounds", false,                                                        \
          "frames between guard pages, every size to 16x16 and a seeded sample to 4096x4096, " \
          "three pitches, six blocks: only the writable area changes, render returns 1")       \
    CHECK(CheckBehaviour, "behaviour", false,                                                  \
          "the profile's known frames; a second identical call, prepare twice and a second "   \
          "load give the same frames")                                                         \
    CHECK(CheckRealtime, "realtime", false, "render makes no heap, file, lock or sleep call")  \
    CHECK(CheckConcurrency, "concurrency", false,                                              \
          "eight threads rendering at once give the frames one thread gives")                  \
    CHECK(CheckLoadUnload, "load-unload", false,                                               \
          "1000 load/unload cycles leave resident memory and open files unchanged")            \
    CHECK(CheckFpState, "fp-state", false,                                                     \
          "every entry leaves the floating-point control state (MXCSR, x87 control word) as "  \
          "it found it")                                                                       \
    CHECK(CheckStack, "stack", false,                                                          \
          "render on a thread with a 64 KiB stack and a guard below it; reports the stack "    \
          "used")                                                                              \
    CORVANTILE_X86_32_CHECKS(CHECK)                                                            \
    CHECK(CheckSpeed, "speed", true, "time per render on 1920x1080, reported only")

#if defined(__i386__)
// Defined after the list that names it, which works because a macro's body is expanded where it is
// used, not where it is defined. It has to be defined before the first use of CORVANTILE_CHECKS
// below.
#define CORVANTILE_X86_32_CHECKS(CHECK)                                                    \
    CHECK(CheckCalling, "calling", false,                                                  \
          "entries called at every stack alignment leave the arguments to the caller and " \
          "draw the same frames")
#else
// Expands to nothing, so on other targets the check is neither declared nor listed, and looking it
// up by name finds nothing.
#define CORVANTILE_X86_32_CHECKS(CHECK)
#endif

// Ends in its own semicolon, because the list puts no separator between its rows; the entry macro
// ends in a comma for the same reason.
#define CORVANTILE_DECLARE(function, name, reported, description) \
    void function(const CheckContext &context, Reporter &reporter);
CORVANTILE_CHECKS(CORVANTILE_DECLARE)

#define CORVANTILE_ENTRY(function, name, reported, description) \
    CheckInfo{name, description, function, reported},

const std::vector<CheckInfo> &Checks() {
    // Built on the first call and kept until the program ends, so the CheckInfo pointers that
    // FindCheck gives out stay valid.
    static const std::vector<CheckInfo> checks = {CORVANTILE_CHECKS(CORVANTILE_ENTRY)};
    return checks;
}

const CheckInfo *FindCheck(const std::string &name) {
    for (const CheckInfo &info : Checks())
        if (name == info.name) return &info;
    return nullptr;
}

// Closes the module before passing, so a module that crashes while it is unloaded leaves no pass
// behind. When OpenModule returns false, nothing is closed and no verdict is added here.
void RunProbe(const CheckContext &context, Reporter &reporter) {
    Module module;
    if (!OpenModule(context, reporter, OpenStage::kExport, &module)) return;
    CloseModule(&module);
    reporter.Pass("QueryModule found");
}

}  // namespace corvantile::host::check
