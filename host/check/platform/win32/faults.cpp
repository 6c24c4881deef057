// Windows: the child's channel to its parent and the unhandled-exception reporter that tells it
// which buffer an access violation hit before the child ends.
#include <windows.h>

#include <cstdio>

#include "host/check/platform/platform.h"
#include "host/check/protocol.h"

namespace corvantile::host::check {

namespace {

HANDLE g_channel = INVALID_HANDLE_VALUE;
FaultZone g_zones[kFaultZones];
volatile LONG g_zone_count = 0;

void ChannelWrite(const char *text, size_t size) {
    while (size > 0 && g_channel != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!WriteFile(g_channel, text, static_cast<DWORD>(size), &written, nullptr) ||
            written == 0)
            return;
        text += written;
        size -= written;
    }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS *pointers) {
    const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        const ULONG_PTR kind = record->ExceptionInformation[0];
        const auto address = static_cast<uintptr_t>(record->ExceptionInformation[1]);
        const char *access = kind == 1 ? "write" : kind == 8 ? "execute" : "read";
        const char *zone = nullptr;
        for (LONG i = 0; i < g_zone_count; ++i)
            if (address >= reinterpret_cast<uintptr_t>(g_zones[i].begin) &&
                address < reinterpret_cast<uintptr_t>(g_zones[i].end))
                zone = g_zones[i].label;
        char line[256];
        ChannelWrite(line, FormatFaultLine(line, sizeof line, access, address, zone));
    }
    // The exception code as the exit status: the parent reports it as the crash.
    TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void SetChildChannel(intptr_t channel) {
    g_channel = channel == 1 ? GetStdHandle(STD_OUTPUT_HANDLE) : reinterpret_cast<HANDLE>(channel);
}

void WriteToParent(const std::string &line) {
    ChannelWrite(line.data(), line.size());
}

void InstallFaultReporter() {
    // No dialog for a crash or a missing DLL: the parent reports them.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(OnUnhandledException);
}

void SetFaultZones(const FaultZone *zones, int count) {
    g_zone_count = 0;
    for (int i = 0; i < count && i < kFaultZones; ++i) g_zones[i] = zones[i];
    g_zone_count = count < kFaultZones ? count : kFaultZones;
}

}  // namespace corvantile::host::check
