#include "host/loader/module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace corvantile::host {

#if defined(_WIN32)
std::string SystemMessage(unsigned long code) {
    char text[512] = {0};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "system error";
    return message + " (error " + std::to_string(code) + ")";
}

void *OpenLibrary(const std::string &path, std::string *error) {
    // A bare name would send LoadLibrary through the system's search path.
    const std::string where = path.find_first_of("/\\") == std::string::npos ? ".\\" + path : path;
    HMODULE library = LoadLibraryA(where.c_str());
    if (library == nullptr) *error = SystemMessage(GetLastError());
    return reinterpret_cast<void *>(library);
}

void CloseLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

void *LibrarySymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void *LibraryOrdinal(void *library, int ordinal) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library),
                                                   MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}
#else
void *OpenLibrary(const std::string &path, std::string *error) {
    // A bare name would send dlopen searching the library path; a module is named by its path.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void *library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        *error = why != nullptr ? why : "cannot load " + path;
    }
    return library;
}

void CloseLibrary(void *library) { dlclose(library); }

void *LibrarySymbol(void *library, const char *name) { return dlsym(library, name); }

void *LibraryOrdinal(void *, int) { return nullptr; }
#endif

bool LoadModule(const std::string &path, LoadedModule *module, std::string *error,
                const std::function<void(ModuleStep)> &on_step) {
    *module = LoadedModule{};
    std::string why;
    if (on_step) on_step(ModuleStep::kLoad);
    void *handle = OpenLibrary(path, &why);
    if (handle == nullptr) {
        *error = "cannot load " + path + ": " + why;
        return false;
    }
    auto query =
        reinterpret_cast<QueryModuleEntry>(LibrarySymbol(handle, CORVANTILE_QUERY_SYMBOL));
    if (query == nullptr) {
        *error = path + " does not export QueryModule";
        CloseLibrary(handle);
        return false;
    }
    if (on_step) on_step(ModuleStep::kQuery);
    ModuleRecord *record = query();
    if (record == nullptr) {
        *error = path + ": QueryModule returned no record";
        CloseLibrary(handle);
        return false;
    }
    module->handle = handle;
    module->query = query;
    module->record = record;
    return true;
}

std::string RecordProblem(const ModuleRecord &record) {
    if (record.version == CORVANTILE_RECORD_VERSION && record.prepare != nullptr &&
        record.render != nullptr)
        return "";
    return "the module's record is not one of this interface (version " +
           std::to_string(record.version) + ", " + (record.prepare ? "a" : "no") +
           " prepare entry, " + (record.render ? "a" : "no") + " render entry)";
}

void UnloadModule(LoadedModule *module) {
    if (module->handle != nullptr) CloseLibrary(module->handle);
    *module = LoadedModule{};
}

void *FindSymbol(const LoadedModule &module, const char *name) {
    return module.handle != nullptr ? LibrarySymbol(module.handle, name) : nullptr;
}

}  // namespace corvantile::host
