// The one way the checks reach the module under test: open the library, find QueryModule, call
// it, read the record. Each step reports its case, so a crash while loading lands on it.
#ifndef CORVANTILE_HOST_CHECK_MODULE_UNDER_TEST_H
#define CORVANTILE_HOST_CHECK_MODULE_UNDER_TEST_H

#include <string>

#include "corvantile/module_abi.h"
#include "host/check/check.h"

namespace corvantile::host::check {

struct Module {
    void *library = nullptr;
    QueryModuleEntry query = nullptr;
    ModuleRecord *record = nullptr;
    PrepareEntry prepare = nullptr;
    RenderEntry render = nullptr;
};

// How far OpenModule goes.
enum class OpenStage {
    kExport,   // the library opened and QueryModule found, not called
    kEntries,  // QueryModule called once, its record has prepare and render
};

// On failure reports the verdict (fail when the library or its export is missing, skip when the
// record gives the check nothing to call), leaves nothing open and returns false. when is added
// to the cases it reports (", cycle 3 of 1000").
bool OpenModule(const CheckContext &context, Reporter &reporter, OpenStage stage, Module *module,
                const std::string &when = "");
void CloseModule(Module *module);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_MODULE_UNDER_TEST_H
