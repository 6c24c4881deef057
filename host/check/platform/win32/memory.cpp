// Windows: guard-paged memory through VirtualAlloc and VirtualProtect.
#include <windows.h>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

// ---- libraries ----

bool PlatformHasOrdinals() {
    return true;
}

// ---- guard-paged memory ----

size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// Committed at once, because VirtualProtect, which SetAccess uses, fails on pages that are only
// reserved. Null on failure.
void *ReserveInaccessible(size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
}

// Protection changes by whole pages, so a range that ends inside a page affects all of that page.
bool SetAccess(void *at, size_t bytes, MemoryAccess access) {
    DWORD old = 0;
    return VirtualProtect(at, bytes,
                          access == MemoryAccess::kReadOnly ? PAGE_READONLY : PAGE_READWRITE,
                          &old) != 0;
}

// MEM_RELEASE demands a size of 0 and the address ReserveInaccessible returned; the whole
// reservation goes.
void ReleaseReserved(void *mapping, size_t) {
    VirtualFree(mapping, 0, MEM_RELEASE);
}

}  // namespace corvantile::host::check
