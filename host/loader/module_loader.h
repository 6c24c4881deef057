// The library primitives the module handle (module_handle.h) is made of: open a library, look
// up an export, close it. Linux (dlopen) and Windows (LoadLibrary). Hosts open modules through
// the handle; the checks' platform code reaches these for finer control.
#ifndef CORVANTILE_HOST_MODULE_LOADER_H
#define CORVANTILE_HOST_MODULE_LOADER_H

#include <string>

namespace corvantile::host {

// Opens the library at path and runs none of the module's entries; on failure returns null with
// a one-line reason in *error. A bare file name means the current folder, never a search. An
// ELF file whose program headers or loadable segments lie past its end (a copy cut short) is
// refused before the system's loader maps it: reading such a mapping dies of SIGBUS.
void *OpenLibrary(const std::string &path, std::string *error);
void CloseLibrary(void *library);
void *LibrarySymbol(void *library, const char *name);
// The export at an ordinal, where the platform has ordinals (Windows); otherwise null.
void *LibraryOrdinal(void *library, int ordinal);

#if !defined(_WIN32)
// Why the ELF file at path would be mapped past its end: empty when it would not, or when it is
// no ELF file of this machine's byte order at all (the system's loader then says what it is).
std::string ElfCutShort(const std::string &path);
#endif

#if defined(_WIN32)
// The system's text for a Windows error code, with the code: "Access is denied (error 5)".
std::string SystemMessage(unsigned long code);
#endif

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_MODULE_LOADER_H
