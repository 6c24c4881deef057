// Linux: the child's channel to its parent and the SIGSEGV/SIGBUS reporter that tells it
// which buffer a fault hit before the child dies of it.
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

#include "host/check/platform/platform.h"
#include "host/check/protocol.h"

namespace corvantile::host::check {

namespace {

int g_channel = -1;
FaultZone g_zones[kFaultZones];
volatile sig_atomic_t g_zone_count = 0;

// Raw system call: safe inside a signal handler and never counted as the module's.
void RawWrite(const char *text, size_t size) {
    while (size > 0 && g_channel >= 0) {
        const long written = syscall(SYS_write, g_channel, text, size);
        if (written <= 0) return;
        text += written;
        size -= static_cast<size_t>(written);
    }
}

void OnFault(int signal, siginfo_t *info, void *context) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    const char *access = "access";
#if defined(__x86_64__) || defined(__i386__)
    // Bit 1 of the page-fault error code tells a write from a read.
    const auto *uc = static_cast<const ucontext_t *>(context);
    if (signal == SIGSEGV) access = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? "write" : "read";
#else
    (void)context;
#endif
    const char *zone = nullptr;
    for (int i = 0; i < g_zone_count; ++i) {
        const auto begin = reinterpret_cast<uintptr_t>(g_zones[i].begin);
        const auto end = reinterpret_cast<uintptr_t>(g_zones[i].end);
        if (address >= begin && address < end) zone = g_zones[i].label;
    }
    char line[256];
    RawWrite(line, FormatFaultLine(line, sizeof line, access, address, zone));
    // SA_RESETHAND restored the default action: returning re-runs the access, which ends the
    // child with the signal the parent reports.
}

}  // namespace

void SetChildChannel(intptr_t channel) {
    g_channel = static_cast<int>(channel);
}

void WriteToParent(const std::string &line) {
    RawWrite(line.data(), line.size());
}

void InstallFaultReporter() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnFault;
    // On the thread's alternate stack where it has one: the stack check's thread, whose own
    // stack is exhausted when it faults.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

void SetFaultZones(const FaultZone *zones, int count) {
    g_zone_count = 0;
    for (int i = 0; i < count && i < kFaultZones; ++i) g_zones[i] = zones[i];
    g_zone_count = count < kFaultZones ? count : kFaultZones;
}

}  // namespace corvantile::host::check
