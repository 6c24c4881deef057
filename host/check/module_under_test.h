// The one way the checks reach the module under test: the host core's module handle, each step
// reported as its case, so that a crash while loading lands on it.
#ifndef CORVANTILE_HOST_CHECK_MODULE_UNDER_TEST_H
#define CORVANTILE_HOST_CHECK_MODULE_UNDER_TEST_H

#include <string>

#include "corvantile/module_abi.h"
#include "host/check/check.h"
#include "host/loader/module_handle.h"

namespace corvantile::host::check {

struct Module {
    ModuleHandle handle;
    void *library = nullptr;
    QueryModuleEntry query = nullptr;
    ModuleRecord *record = nullptr;
    PrepareEntry prepare = nullptr;
    RenderEntry render = nullptr;
};

// How far OpenModule goes.
enum class OpenStage {
    kExport,   // the library opened and QueryModule found, not called
    kEntries,  // QueryModule called once, its record one every host drives (not prepared)
};

// On failure reports the verdict (fail when the library or its export is missing, skip when the
// record gives the check nothing to call or is one no host drives), leaves nothing open and
// returns false. when is added to the cases it reports (", cycle 3 of 1000").
bool OpenModule(const CheckContext &context, Reporter &reporter, OpenStage stage, Module *module,
                const std::string &when = "");
void CloseModule(Module *module);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_MODULE_UNDER_TEST_H
