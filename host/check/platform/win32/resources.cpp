// Windows: threads, the clock, and the process's working set and handle count.
#include <windows.h>

// After windows.h, which it needs.
#include <psapi.h>

#include <cstring>
#include <vector>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

// ---- threads, clocks, resources ----

namespace {
struct ThreadStart {
    void (*body)(void *);
    void *arg;
};
DWORD WINAPI ThreadMain(void *start) {
    auto *s = static_cast<ThreadStart *>(start);
    s->body(s->arg);
    return 0;
}
}  // namespace

void RunThreads(int count, void (*body)(void *), void *const *args) {
    std::vector<HANDLE> threads;
    std::vector<ThreadStart> starts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        starts[i] = ThreadStart{body, args[i]};
        HANDLE thread = CreateThread(nullptr, 0, ThreadMain, &starts[i], 0, nullptr);
        if (thread != nullptr)
            threads.push_back(thread);
        else
            body(args[i]);  // no thread to be had: run it here rather than lose it
    }
    if (!threads.empty())
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
}

double NowSeconds() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void SleepMilliseconds(int ms) {
    Sleep(static_cast<DWORD>(ms));
}

bool ReadProcessResources(ProcessResources *out, std::string *error) {
    PROCESS_MEMORY_COUNTERS counters;
    std::memset(&counters, 0, sizeof counters);
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        *error = "GetProcessMemoryInfo failed: " + SystemMessage(GetLastError());
        return false;
    }
    DWORD handles = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &handles)) {
        *error = "GetProcessHandleCount failed: " + SystemMessage(GetLastError());
        return false;
    }
    if (handles == 0) {
        // No process lives without a handle: this system (Wine) does not count them. Handle
        // values are multiples of 4 handed out lowest first, so probing the first 4096 counts the
        // open ones (a leak of one per cycle stays well inside them).
        DWORD flags = 0;
        for (uintptr_t value = 4; value < 0x4000; value += 4)
            if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++handles;
    }
    out->resident_bytes = counters.WorkingSetSize;
    out->open_files = handles;
    return true;
}

const char *OpenFilesWord() {
    return "open handles";
}

}  // namespace corvantile::host::check
