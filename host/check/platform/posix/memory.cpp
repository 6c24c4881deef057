// Linux: guard-paged memory through mmap and mprotect.
#include <sys/mman.h>
#include <unistd.h>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

// ---- libraries ----

bool PlatformHasOrdinals() {
    // Export ordinals belong to Windows DLLs; ELF symbols are looked up by name.
    return false;
}

// ---- guard-paged memory ----

size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

void *ReserveInaccessible(size_t bytes) {
    // PROT_NONE makes any touch of the range fault until SetAccess opens part of it.
    void *mapping =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return mapping == MAP_FAILED ? nullptr : mapping;
}

bool SetAccess(void *at, size_t bytes, MemoryAccess access) {
    // mprotect needs a page-aligned start and works on whole pages: with 4096-byte pages, asking
    // for 100 bytes opens all 4096.
    return mprotect(at, bytes,
                    access == MemoryAccess::kReadOnly ? PROT_READ : PROT_READ | PROT_WRITE) == 0;
}

void ReleaseReserved(void *mapping, size_t bytes) {
    munmap(mapping, bytes);
}

}  // namespace corvantile::host::check
