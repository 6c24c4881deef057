// Guard-paged memory on every system, over the three calls posix/memory.cpp and
// win32/memory.cpp make of their system.
#include "host/check/platform/platform.h"

namespace corvantile::host::check {

// Lays out a block of whole pages between two inaccessible ones, so that running off either end
// faults. MapGuarded reserves everything inaccessible and then opens only the middle; the two
// protect functions switch that middle's access, and UnmapGuarded releases the whole mapping.
bool MapGuarded(size_t bytes, GuardedRegion *region) {
    const size_t page = PageSize();
    // With 4096-byte pages, 5000 bytes become 8192 usable and 16384 in total. The upper guard
    // follows the rounded size, so an overrun past byte 5000 faults only from byte 8192 on.
    const size_t usable = (bytes + page - 1) / page * page;
    const size_t total = usable + 2 * page;
    void *mapping = ReserveInaccessible(total);
    if (mapping == nullptr) return false;
    uint8_t *data = static_cast<uint8_t *>(mapping) + page;
    if (usable > 0 && !SetAccess(data, usable, MemoryAccess::kReadWrite)) {
        ReleaseReserved(mapping, total);
        return false;
    }
    region->mapping = mapping;
    region->mapping_size = total;
    region->data = data;
    region->size = usable;
    return true;
}

bool ProtectReadOnly(const GuardedRegion &region) {
    // A region of no bytes has only guard pages, so there is no access to change and that counts
    // as success.
    return region.size == 0 || SetAccess(region.data, region.size, MemoryAccess::kReadOnly);
}

bool ProtectReadWrite(const GuardedRegion &region) {
    return region.size == 0 || SetAccess(region.data, region.size, MemoryAccess::kReadWrite);
}

void UnmapGuarded(GuardedRegion *region) {
    if (region->mapping != nullptr) ReleaseReserved(region->mapping, region->mapping_size);
    *region = GuardedRegion{};
}

}  // namespace corvantile::host::check
