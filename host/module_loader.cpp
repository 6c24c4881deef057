/*
 * Wraps the system's dynamic loader in three small functions, one set for Windows and one for
 * other systems, so the public functions hold no platform code. LoadModule opens the library,
 * looks up QueryModule, calls it and keeps the results only when all three steps have succeeded.
 * UnloadModule and FindSymbol then work from the handle kept in the LoadedModule.
 */
#include "host/module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace corvantile::host {
namespace {

#if defined(_WIN32)
void *Open(const std::string &path, std::string *error) {
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void *>(handle);
}
void Close(void *handle) { FreeLibrary(reinterpret_cast<HMODULE>(handle)); }
void *Symbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}
#else
void *Open(const std::string &path, std::string *error) {
    // A bare name would send dlopen searching the library path; a module is named by its path.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW binds undefined functions at load, so a module with an unmet dependency fails here
    // with a message and not in the middle of a call.
    void *handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message once it has returned it, so the pointer is kept and not asked
        // for twice.
        const char *why = dlerror();
        *error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
    }
    return handle;
}
void Close(void *handle) { dlclose(handle); }
void *Symbol(void *handle, const char *name) { return dlsym(handle, name); }
#endif

}  // namespace

bool LoadModule(const std::string &path, LoadedModule *module, std::string *error) {
    *module = LoadedModule{};
    void *handle = Open(path, error);
    if (handle == nullptr) return false;
    auto query = reinterpret_cast<QueryModuleEntry>(Symbol(handle, "QueryModule"));
    if (query == nullptr) {
        *error = path + " does not export QueryModule";
        Close(handle);
        return false;
    }
    ModuleRecord *record = query();
    if (record == nullptr) {
        *error = path + ": QueryModule returned no record";
        Close(handle);
        return false;
    }
    // Filled in last: after any failure above, *module is still the empty value set on entry, and
    // unloading it does nothing.
    module->handle = handle;
    module->query = query;
    module->record = record;
    return true;
}

void UnloadModule(LoadedModule *module) {
    if (module->handle != nullptr) Close(module->handle);
    *module = LoadedModule{};
}

void *FindSymbol(const LoadedModule &module, const char *name) {
    return module.handle != nullptr ? Symbol(module.handle, name) : nullptr;
}

}  // namespace corvantile::host
