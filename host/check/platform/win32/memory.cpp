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

bool MapGuarded(size_t bytes, GuardedRegion *region) {
    const size_t page = PageSize();
    const size_t usable = (bytes + page - 1) / page * page;
    const size_t total = usable + 2 * page;
    void *mapping = VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    if (mapping == nullptr) return false;
    uint8_t *data = static_cast<uint8_t *>(mapping) + page;
    DWORD old = 0;
    if (usable > 0 && !VirtualProtect(data, usable, PAGE_READWRITE, &old)) {
        VirtualFree(mapping, 0, MEM_RELEASE);
        return false;
    }
    region->mapping = mapping;
    region->mapping_size = total;
    region->data = data;
    region->size = usable;
    return true;
}

bool ProtectReadOnly(const GuardedRegion &region) {
    DWORD old = 0;
    return region.size == 0 || VirtualProtect(region.data, region.size, PAGE_READONLY, &old);
}

bool ProtectReadWrite(const GuardedRegion &region) {
    DWORD old = 0;
    return region.size == 0 || VirtualProtect(region.data, region.size, PAGE_READWRITE, &old);
}

void UnmapGuarded(GuardedRegion *region) {
    if (region->mapping != nullptr) VirtualFree(region->mapping, 0, MEM_RELEASE);
    *region = GuardedRegion{};
}

}  // namespace corvantile::host::check
