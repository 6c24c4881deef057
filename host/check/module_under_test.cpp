#include "host/check/module_under_test.h"

#include <string>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

bool OpenModule(const CheckContext &context, Reporter &reporter, OpenStage stage, Module *module,
                const std::string &when) {
    *module = Module{};
    reporter.Case("loading the module" + when);
    std::string error;
    module->library = OpenLibrary(context.module, &error);
    if (module->library == nullptr) {
        reporter.Fail("cannot load " + context.module + ": " + error);
        return false;
    }
    module->query =
        reinterpret_cast<QueryModuleEntry>(LibrarySymbol(module->library, "QueryModule"));
    if (module->query == nullptr) {
        reporter.Fail(context.module + " is not a module: it does not export QueryModule");
        CloseModule(module);
        return false;
    }
    if (stage == OpenStage::kExport) return true;
    reporter.Case("QueryModule" + when);
    module->record = module->query();
    if (module->record == nullptr) {
        reporter.Skip("QueryModule returned no record (see the record check)");
        CloseModule(module);
        return false;
    }
    module->prepare = module->record->prepare;
    module->render = module->record->render;
    if (module->prepare == nullptr || module->render == nullptr) {
        reporter.Skip("the record has no prepare or no render entry (see the record check)");
        CloseModule(module);
        return false;
    }
    return true;
}

void CloseModule(Module *module) {
    if (module->library != nullptr) CloseLibrary(module->library);
    *module = Module{};
}

}  // namespace corvantile::host::check
