// Loading a module of this interface by path, as a player does: open the library, find
// QueryModule, read the record. Linux (dlopen) and Windows (LoadLibrary).
#ifndef CORVANTILE_HOST_MODULE_LOADER_H
#define CORVANTILE_HOST_MODULE_LOADER_H

#include <string>

#include "plugin/module_record.h"

namespace corvantile::host {

struct LoadedModule {
    void *handle = nullptr;            // dlopen handle or HMODULE; null when not loaded
    QueryModuleEntry query = nullptr;  // QueryModule by name
    ModuleRecord *record = nullptr;    // what the first QueryModule call returned
};

// Loads the library at path and calls QueryModule once. On failure returns false, leaves
// nothing loaded and puts a one-line reason in *error.
bool LoadModule(const std::string &path, LoadedModule *module, std::string *error);

// Unloads a module loaded by LoadModule; safe on an unloaded one.
void UnloadModule(LoadedModule *module);

// Looks up an exported symbol of a loaded module; null when it has none.
void *FindSymbol(const LoadedModule &module, const char *name);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_MODULE_LOADER_H
