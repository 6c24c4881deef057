// Windows: a thread whose stack is only reserved as large as asked (plus what the system keeps
// for itself); the system's own guard below it raises a stack-overflow exception.
#include <windows.h>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

namespace {

// The system raises the overflow while a few pages are still left, for its own handling.
constexpr size_t kSystemReserve = 16u << 10;
constexpr size_t kThreadOverhead = 64u << 10;

struct SmallStackStart {
    size_t room;
    void (*body)(void *);
    void *arg;
};

using StackLimits = void(WINAPI *)(PULONG_PTR, PULONG_PTR);

DWORD WINAPI SmallStackMain(void *argument) {
    auto *start = static_cast<SmallStackStart *>(argument);
    ULONG_PTR low = 0, high = 0;
    // Windows 8 and later, and Wine; elsewhere the whole reservation is the room.
    if (HMODULE kernel = GetModuleHandleA("kernel32.dll"))
        if (auto limits = reinterpret_cast<StackLimits>(reinterpret_cast<void (*)()>(
                GetProcAddress(kernel, "GetCurrentThreadStackLimits"))))
            limits(&low, &high);
    char here = 0;
    const auto sp = reinterpret_cast<uintptr_t>(&here);
    const uintptr_t floor = low + kSystemReserve + start->room;
    CallWithStackUsed(low != 0 && sp > floor ? sp - floor : 0, start->body, start->arg);
    return 0;
}

}  // namespace

bool RunOnSmallStack(size_t room, void (*body)(void *), void *arg, SmallStack *stack,
                     std::string *error) {
    *stack = SmallStack{};
    SmallStackStart start{room, body, arg};
    HANDLE thread = CreateThread(nullptr, room + kSystemReserve + kThreadOverhead, SmallStackMain,
                                 &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        *error = "cannot start a thread on a small stack: " + SystemMessage(GetLastError());
        return false;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}

}  // namespace corvantile::host::check
