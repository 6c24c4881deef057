// The operating-system side of `corvantile-host check`, behind small functions: libraries,
// guard-paged memory, memory-fault reports, threads and small stacks, process resources, call
// counting and the child processes each check runs in. posix/ and win32/ implement it, one file
// per concern.
#ifndef CORVANTILE_HOST_CHECK_PLATFORM_PLATFORM_H
#define CORVANTILE_HOST_CHECK_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/loader/module_loader.h"

namespace corvantile::host::check {

// ---- libraries ----

// OpenLibrary, CloseLibrary, LibrarySymbol and LibraryOrdinal come from
// host/loader/module_loader.h.
using host::CloseLibrary;
using host::LibraryOrdinal;
using host::LibrarySymbol;
using host::OpenLibrary;
bool PlatformHasOrdinals();

// ---- guard-paged memory ----

// size bytes at data, readable and writable, rounded up to whole pages, with an inaccessible
// page right before and right after.
struct GuardedRegion {
    uint8_t *data = nullptr;
    size_t size = 0;
    void *mapping = nullptr;
    size_t mapping_size = 0;
};

size_t PageSize();
bool MapGuarded(size_t bytes, GuardedRegion *region);
bool ProtectReadOnly(const GuardedRegion &region);
bool ProtectReadWrite(const GuardedRegion &region);
void UnmapGuarded(GuardedRegion *region);
// The system's side of it: inaccessible pages reserved and committed (null on failure), their
// access changed, and released.
enum class MemoryAccess { kReadOnly, kReadWrite };
void *ReserveInaccessible(size_t bytes);
bool SetAccess(void *at, size_t bytes, MemoryAccess access);
void ReleaseReserved(void *mapping, size_t bytes);

// ---- what a check child writes to its parent ----

// The child's end of the channel to its parent: a pipe's file descriptor or HANDLE value.
void SetChildChannel(intptr_t channel);
// Writes the bytes as they are; protocol.h formats them.
void WriteToParent(const std::string &line);

// Memory ranges a fault can be told apart by; label must be a string literal.
struct FaultZone {
    const void *begin = nullptr;
    const void *end = nullptr;
    const char *label = nullptr;
};
inline constexpr int kFaultZones = 4;
// Installs the handler that reports a memory fault (which zone, read or write) to the parent
// before the child dies of it.
void InstallFaultReporter();
void SetFaultZones(const FaultZone *zones, int count);

// ---- threads, clocks, resources ----

void RunThreads(int count, void (*body)(void *), void *const *args);

// The guard below a small stack, where the platform can tell it (null where it cannot).
struct SmallStack {
    const void *guard_begin = nullptr;
    const void *guard_end = nullptr;
};
// Runs body(arg) on a new thread and waits for it. When body is entered, about room bytes of
// stack are left above an inaccessible guard, so an entry that needs more faults there. *stack
// is filled before the thread starts. False with a reason when no such thread can be made.
bool RunOnSmallStack(size_t room, void (*body)(void *), void *arg, SmallStack *stack,
                     std::string *error);
// For the platforms' threads: calls body(arg) with excess bytes of this thread's stack used up.
void CallWithStackUsed(size_t excess, void (*body)(void *), void *arg);
double NowSeconds();
void SleepMilliseconds(int ms);

struct ProcessResources {
    uint64_t resident_bytes = 0;
    int64_t open_files = 0;  // file descriptors on Linux, handles on Windows
};
bool ReadProcessResources(ProcessResources *out, std::string *error);
// How the open-files figure is counted, for messages: "open files" or "open handles".
const char *OpenFilesWord();

// ---- counting the calls render makes ----

struct CountedCall {
    std::string name;
    std::string category;  // heap, file, lock, sleep
    unsigned long count = 0;
};

// Makes calls from the module countable: nothing to do where the program interposes the
// functions itself (Linux), import-table hooks on the module where it cannot (Windows).
// *method says what is counted and how. False with a reason when counting is unavailable.
bool PrepareCallCounting(void *library, std::string *method, std::string *error);
// Proves the counter sees a call made through it; false with a reason if not.
bool CallCounterSelfTest(std::string *error);
void BeginCountingCalls();
// Stops counting and returns every function called at least once since BeginCountingCalls.
std::vector<CountedCall> EndCountingCalls();

// ---- child processes (parent side) ----

struct ChildRequest {
    std::string check;   // the check's name
    std::string module;  // MODULE as given
    std::string expect;  // "corvantile" or "any"
    uint64_t seed = 0;
    // Linux runs the check in a forked child by calling this; Windows starts this program again
    // with the arguments of the check and ignores it.
    int (*run_in_child)(const ChildRequest &request) = nullptr;
};

struct ChildOutcome {
    enum Kind { kExited, kCrashed } kind = kExited;
    int code = 0;             // exit status, signal number or exception code
    std::string description;  // "SIGSEGV (signal 11)", "exception 0xc0000005 (access violation)"
};

struct ChildProcess;

// Starts one check in a child process; null with a reason on failure.
ChildProcess *StartChild(const ChildRequest &request, std::string *error);
// Appends whatever the child wrote since the last call to *output. True once the child has
// ended and all of its output is read; then *outcome says how it ended.
bool PollChild(ChildProcess *child, std::string *output, ChildOutcome *outcome);
// Ends a child that overran its time; PollChild then reports it finished.
void KillChild(ChildProcess *child);
void ReleaseChild(ChildProcess *child);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_PLATFORM_PLATFORM_H
