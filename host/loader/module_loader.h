// Loading a module of this interface by path, as a player does: open the library, find
// QueryModule, read the record. Linux (dlopen) and Windows (LoadLibrary).
#ifndef CORVANTILE_HOST_MODULE_LOADER_H
#define CORVANTILE_HOST_MODULE_LOADER_H

#include <functional>
#include <string>

#include "corvantile/module_abi.h"

namespace corvantile::host {

struct LoadedModule {
    void *handle = nullptr;            // dlopen handle or HMODULE; null when not loaded
    QueryModuleEntry query = nullptr;  // QueryModule by name
    ModuleRecord *record = nullptr;    // what the first QueryModule call returned
};

// The steps of LoadModule that run the module's code: opening the library runs its load-time
// constructors, then QueryModule is called.
enum class ModuleStep { kLoad, kQuery };

// Loads the library at path and calls QueryModule once. On failure returns false, leaves
// nothing loaded and puts a one-line reason in *error. `on_step`, when given, is told before
// each step is taken.
bool LoadModule(const std::string &path, LoadedModule *module, std::string *error,
                const std::function<void(ModuleStep)> &on_step = {});

// Why a host cannot drive a loaded record: of another interface version, or lacking its prepare
// or render entry. Empty when it is a record of this interface.
std::string RecordProblem(const ModuleRecord &record);

// Unloads a module loaded by LoadModule; safe on an unloaded one.
void UnloadModule(LoadedModule *module);

// Looks up an exported symbol of a loaded module; null when it has none.
void *FindSymbol(const LoadedModule &module, const char *name);

// The library primitives LoadModule is made of, for hosts that need finer control (the
// checks). OpenLibrary runs none of the module's entries; on failure it returns null with the
// system's one-line reason in *error. A bare file name means the current folder, never a search.
void *OpenLibrary(const std::string &path, std::string *error);
void CloseLibrary(void *library);
void *LibrarySymbol(void *library, const char *name);
// The export at an ordinal, where the platform has ordinals (Windows); otherwise null.
void *LibraryOrdinal(void *library, int ordinal);

#if defined(_WIN32)
// The system's text for a Windows error code, with the code: "Access is denied (error 5)".
std::string SystemMessage(unsigned long code);
#endif

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_MODULE_LOADER_H
