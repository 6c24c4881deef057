// Calling an entry by hand on 32-bit x86, as a host built by another compiler may: the
// arguments pushed one word at a time, the stack pointer at a chosen alignment, and afterwards
// how far the entry itself moved the stack pointer.
#ifndef CORVANTILE_HOST_CHECK_PLATFORM_CALL_X86_H
#define CORVANTILE_HOST_CHECK_PLATFORM_CALL_X86_H

#include <cstdint>

#if defined(__i386__)
namespace corvantile::host::check {

struct HandCall {
    uint32_t result = 0;  // eax
    // Bytes the entry removed from the stack beyond its return address: 0 for an entry that
    // leaves the arguments to the caller, 4 per argument word for one that removes them itself.
    int32_t removed = 0;
};

// Pushes args[count-1] .. args[0] and calls entry with the stack pointer at offset (0, 4, 8 or
// 12) modulo 16 at the call.
HandCall CallByHand(const void *entry, const uint32_t *args, uint32_t count, uint32_t offset);

}  // namespace corvantile::host::check
#endif

#endif  // CORVANTILE_HOST_CHECK_PLATFORM_CALL_X86_H
