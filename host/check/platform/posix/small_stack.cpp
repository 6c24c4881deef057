// Linux: a thread on a stack the validator maps itself, with a wide inaccessible guard below it
// (a large frame can jump over one page) and an alternate signal stack, so a fault on the
// exhausted stack is still reported.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

namespace {

constexpr size_t kGuardBytes = 16u << 20;
// Above the room: the thread's descriptor and static TLS sit at the top of a stack given to
// pthread_create, and a sanitizer keeps more of its own there.
constexpr size_t kThreadOverhead = 512u << 10;

struct SmallStackStart {
    size_t room;
    const uint8_t *low;  // lowest usable byte
    void (*body)(void *);
    void *arg;
};

void *SmallStackMain(void *argument) {
    auto *start = static_cast<SmallStackStart *>(argument);
    stack_t alternate;
    std::memset(&alternate, 0, sizeof alternate);
    alternate.ss_size = 64u << 10;
    alternate.ss_sp = std::malloc(alternate.ss_size);
    if (alternate.ss_sp != nullptr) sigaltstack(&alternate, nullptr);
    char here = 0;
    const auto sp = reinterpret_cast<uintptr_t>(&here);
    const auto floor = reinterpret_cast<uintptr_t>(start->low) + start->room;
    CallWithStackUsed(sp > floor ? sp - floor : 0, start->body, start->arg);
    if (alternate.ss_sp != nullptr) {
        alternate.ss_flags = SS_DISABLE;
        sigaltstack(&alternate, nullptr);
        std::free(alternate.ss_sp);
    }
    return nullptr;
}

}  // namespace

bool RunOnSmallStack(size_t room, void (*body)(void *), void *arg, SmallStack *stack,
                     std::string *error) {
    const size_t page = PageSize();
    const size_t usable = (room + kThreadOverhead + page - 1) / page * page;
    const size_t total = kGuardBytes + usable;
    void *mapping =
        mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        *error = std::string("cannot map a thread's stack: ") + std::strerror(errno);
        return false;
    }
    uint8_t *low = static_cast<uint8_t *>(mapping) + kGuardBytes;
    if (mprotect(low, usable, PROT_READ | PROT_WRITE) != 0) {
        *error = std::string("cannot map a thread's stack: ") + std::strerror(errno);
        munmap(mapping, total);
        return false;
    }
    stack->guard_begin = mapping;
    stack->guard_end = low;
    SmallStackStart start{room, low, body, arg};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, low, usable);
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, SmallStackMain, &start);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        *error = std::string("cannot start a thread on a small stack: ") + std::strerror(failed);
        munmap(mapping, total);
        return false;
    }
    pthread_join(thread, nullptr);
    munmap(mapping, total);
    return true;
}

}  // namespace corvantile::host::check
