/*
 * Opens the module under test through its handle and copies what the handle found into the plain
 * fields the checks call through. OpenModule turns a failed open into the check's verdict itself,
 * so a caller only has to return on false.
 */
#include "host/check/module_under_test.h"

#include <string>

namespace corvantile::host::check {

bool OpenModule(const CheckContext &context, Reporter &reporter, OpenStage stage, Module *module,
                const std::string &when) {
    CloseModule(module);
    // Starts at the load step, so an Open that fails before reporting any step counts as a load
    // failure and not as a skip.
    ModuleStep reached = ModuleStep::kLoad;
    OpenOptions options;
    options.last = stage == OpenStage::kExport ? ModuleStep::kLoad : ModuleStep::kQuery;
    options.on_step = [&](ModuleStep step) {
        reached = step;
        reporter.Case(step == ModuleStep::kLoad ? "loading the module" + when
                                                : "QueryModule" + when);
    };
    std::string error;
    if (!module->handle.Open(context.module, &error, options)) {
        // Loading is the module's own fault; a record no host drives is the record check's.
        if (reached == ModuleStep::kLoad)
            reporter.Fail(error);
        else
            reporter.Skip(error + " (see the record check)");
        return false;
    }
    module->library = module->handle.library();
    module->query = module->handle.query();
    // The record and both entries stay null here, as CloseModule left them; the caller has to call
    // query itself.
    if (stage == OpenStage::kExport) return true;
    module->record = module->handle.record();
    module->prepare = module->record->prepare;
    module->render = module->record->render;
    return true;
}

void CloseModule(Module *module) {
    module->handle.Close();
    module->library = nullptr;
    module->query = nullptr;
    module->record = nullptr;
    module->prepare = nullptr;
    module->render = nullptr;
}

}  // namespace corvantile::host::check
