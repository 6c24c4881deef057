// Shared by the platforms' small-stack threads.
#if defined(_WIN32)
#include <malloc.h>
#else
#include <alloca.h>
#endif

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

void CallWithStackUsed(size_t excess, void (*body)(void *), void *arg) {
    if (excess > 0) {
        char *used = static_cast<char *>(alloca(excess));
        // Touched from the top down, page by page, so a system that grows stacks on demand
        // commits it in order; the compiler may not drop it.
        for (size_t at = excess; at >= 4096; at -= 4096) used[at - 1] = 0;
        used[0] = 0;
        asm volatile("" : : "r"(used) : "memory");
    }
    body(arg);
}

}  // namespace corvantile::host::check
