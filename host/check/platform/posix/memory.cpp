// Linux: guard-paged memory through mmap and mprotect.
#include <sys/mman.h>
#include <unistd.h>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

// ---- libraries ----

bool PlatformHasOrdinals() {
    return false;
}

// ---- guard-paged memory ----

size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

bool MapGuarded(size_t bytes, GuardedRegion *region) {
    const size_t page = PageSize();
    const size_t usable = (bytes + page - 1) / page * page;
    const size_t total = usable + 2 * page;
    void *mapping =
        mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return false;
    uint8_t *data = static_cast<uint8_t *>(mapping) + page;
    if (usable > 0 && mprotect(data, usable, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, total);
        return false;
    }
    region->mapping = mapping;
    region->mapping_size = total;
    region->data = data;
    region->size = usable;
    return true;
}

bool ProtectReadOnly(const GuardedRegion &region) {
    return region.size == 0 || mprotect(region.data, region.size, PROT_READ) == 0;
}

bool ProtectReadWrite(const GuardedRegion &region) {
    return region.size == 0 || mprotect(region.data, region.size, PROT_READ | PROT_WRITE) == 0;
}

void UnmapGuarded(GuardedRegion *region) {
    if (region->mapping != nullptr) munmap(region->mapping, region->mapping_size);
    *region = GuardedRegion{};
}

}  // namespace corvantile::host::check
