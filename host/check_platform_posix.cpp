// Linux side of the module checks: mmap/mprotect guard pages, a SIGSEGV reporter,
// pthreads, /proc/self for resources, the interposing call counter, fork/waitpid children.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/check_interpose.h"
#include "host/check_platform.h"

namespace corvantile::host::check {

// ---- libraries ----

bool PlatformHasOrdinals() {
    // CheckRecord looks up ordinal 1 only when this is true, so on this platform the export is
    // checked by name alone.
    return false;
}

// ---- guard-paged memory ----

size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// Maps the rounded-up size plus one page at either end, all inaccessible, then opens the middle.
// With 4096-byte pages, 5000 bytes become 8192 usable ones in a 16384-byte mapping. The rounding
// slack is readable and writable too, so a caller that wants an overrun to fault must place its
// data at the end of the region. The region is filled in only on success, and zero bytes give two
// adjoining guard pages with nothing usable between them.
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

// Resetting the region makes a second call do nothing, because the mapping pointer is null by
// then.
void UnmapGuarded(GuardedRegion *region) {
    if (region->mapping != nullptr) munmap(region->mapping, region->mapping_size);
    *region = GuardedRegion{};
}

// ---- the channel to the parent and the fault reporter ----

namespace {

// While this is -1, RawWrite drops its text, so nothing is reported until SetChildChannel has run.
int g_channel = -1;
FaultZone g_zones[kFaultZones];
volatile sig_atomic_t g_zone_count = 0;

// Raw system call: safe inside a signal handler and never counted as the module's.
void RawWrite(const char *text, size_t size) {
    // A pipe may take only part of the text, so the loop goes on from where the last write
    // stopped. On an error the rest is dropped, since the fault handler has nowhere else to report
    // it.
    while (size > 0 && g_channel >= 0) {
        const long written = syscall(SYS_write, g_channel, text, size);
        if (written <= 0) return;
        text += written;
        size -= static_cast<size_t>(written);
    }
}

// Stops one character short of the capacity and writes no terminator. Callers carry the returned
// length forward, and text that doesn't fit is cut.
size_t Append(char *out, size_t at, size_t cap, const char *text) {
    while (*text != '\0' && at + 1 < cap) out[at++] = *text++;
    return at;
}

// Digits come out lowest first and are then copied in reverse: 0x1f yields 'f', '1' and is written
// as "0x1f". The do loop runs at least once, so zero gives "0x0". It stands in for printf, which
// may not be called from a signal handler.
size_t AppendHex(char *out, size_t at, size_t cap, uintptr_t value) {
    char digits[2 * sizeof(uintptr_t) + 1];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    at = Append(out, at, cap, "0x");
    while (n > 0 && at + 1 < cap) out[at++] = digits[--n];
    return at;
}

// Runs in the signal handler, so the message is built in a stack buffer without allocating and
// goes out through RawWrite. Where zones overlap, the last match names the fault.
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
    char line[256];
    size_t at = Append(line, 0, sizeof line, "fault ");
    at = Append(line, at, sizeof line, access);
    const char *zone = nullptr;
    for (int i = 0; i < g_zone_count; ++i) {
        const auto begin = reinterpret_cast<uintptr_t>(g_zones[i].begin);
        const auto end = reinterpret_cast<uintptr_t>(g_zones[i].end);
        if (address >= begin && address < end) zone = g_zones[i].label;
    }
    at = Append(line, at, sizeof line, " at ");
    at = AppendHex(line, at, sizeof line, address);
    if (zone != nullptr) {
        at = Append(line, at, sizeof line, ", in ");
        at = Append(line, at, sizeof line, zone);
    } else if (address < 65536) {
        // A small address usually comes from indexing off a null pointer: pixel 256 of a null
        // frame would be at 0x400.
        at = Append(line, at, sizeof line, ", a null pointer");
    } else {
        at = Append(line, at, sizeof line, ", outside every buffer the check handed over");
    }
    at = Append(line, at, sizeof line, "\n");
    RawWrite(line, at);
    // SA_RESETHAND restored the default action: returning re-runs the access, which ends the
    // child with the signal the parent reports.
}

}  // namespace

void SetChildChannel(intptr_t channel) {
    g_channel = static_cast<int>(channel);
}

// The channel carries one message per line, so line breaks inside the text become spaces;
// otherwise a multi-line loader error would look like several messages.
void WriteToParent(const std::string &line) {
    std::string text = line;
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    text += '\n';
    RawWrite(text.data(), text.size());
}

void InstallFaultReporter() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

// The count is zeroed before the entries change and set again last, so the handler's loop covers
// no entries while they are being replaced. Entries beyond kFaultZones are dropped, and zones may
// be null when count is 0.
void SetFaultZones(const FaultZone *zones, int count) {
    g_zone_count = 0;
    for (int i = 0; i < count && i < kFaultZones; ++i) g_zones[i] = zones[i];
    g_zone_count = count < kFaultZones ? count : kFaultZones;
}

// ---- threads, clocks, resources ----

namespace {
struct ThreadStart {
    void (*body)(void *);
    void *arg;
};
void *ThreadMain(void *start) {
    auto *s = static_cast<ThreadStart *>(start);
    s->body(s->arg);
    return nullptr;
}
}  // namespace

void RunThreads(int count, void (*body)(void *), void *const *args) {
    std::vector<pthread_t> threads(static_cast<size_t>(count));
    // Each thread keeps a pointer to its element here, so the vector gets its full size up front
    // and must outlive the joins below.
    std::vector<ThreadStart> starts(static_cast<size_t>(count));
    std::vector<bool> started(static_cast<size_t>(count), false);
    for (int i = 0; i < count; ++i) {
        starts[i] = ThreadStart{body, args[i]};
        started[i] = pthread_create(&threads[i], nullptr, ThreadMain, &starts[i]) == 0;
        if (!started[i]) body(args[i]);  // no thread to be had: run it here rather than lose it
    }
    for (int i = 0; i < count; ++i)
        if (started[i]) pthread_join(threads[i], nullptr);
}

// The monotonic clock isn't moved by changes to the wall clock. Its zero point is arbitrary, so
// only differences between two readings mean anything.
double NowSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// nanosleep writes the unslept remainder back into wait, so a sleep cut short by a signal resumes
// with what is left. 1500 ms starts as 1 s and 500000000 ns.
void SleepMilliseconds(int ms) {
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool ReadProcessResources(ProcessResources *out, std::string *error) {
    FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long long size = 0, resident = 0;
    const bool ok = statm != nullptr && std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
    // Closed before the descriptor listing below, which would otherwise count it.
    if (statm != nullptr) std::fclose(statm);
    if (!ok) {
        *error = "cannot read /proc/self/statm";
        return false;
    }
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        *error = "cannot list /proc/self/fd";
        return false;
    }
    int64_t count = 0;
    while (dirent *entry = readdir(fds))
        if (entry->d_name[0] != '.') ++count;
    closedir(fds);
    // statm counts in pages: 500 resident pages of 4096 bytes are 2048000 bytes.
    out->resident_bytes = resident * PageSize();
    out->open_files = count - 1;  // the listing's own descriptor
    return true;
}

const char *OpenFilesWord() {
    return "open files";
}

// ---- counting the calls render makes ----

bool PrepareCallCounting(void *, std::string *method, std::string *error) {
    const int active = CorvantileInterposeActive();
    if (active != 1 && active != 2) {
        *error = "this program has no call counter";
        return false;
    }
    *method = std::to_string(CorvantileCountedKinds()) +
              " heap, file, lock and sleep functions interposed by the host";
    if (active == 2) *method += ", the heap through the sanitizer's allocator hooks";
    return true;
}

// A check that expects no calls would also pass with a counter that sees nothing, so this makes
// one malloc and one free and requires both to show up. Any heap call not named free is taken as
// the allocation.
bool CallCounterSelfTest(std::string *error) {
    // Through a pointer the compiler cannot see through: it may not drop the pair.
    void *(*volatile allocate)(size_t) = std::malloc;
    void (*volatile release)(void *) = std::free;
    BeginCountingCalls();
    release(allocate(16));
    const std::vector<CountedCall> calls = EndCountingCalls();
    bool saw_allocate = false, saw_release = false;
    for (const CountedCall &call : calls) {
        if (call.category == "heap" && call.name != "free") saw_allocate = true;
        if (call.name == "free") saw_release = true;
    }
    if (!saw_allocate || !saw_release) {
        *error = "the call counter did not see a malloc and free made to test it";
        return false;
    }
    return true;
}

void BeginCountingCalls() {
    CorvantileCountBegin();
}

// Counting stops before the vector is built, because its own allocations would otherwise be
// counted. Kinds with no calls are left out, so an empty result means that none was seen.
std::vector<CountedCall> EndCountingCalls() {
    CorvantileCountEnd();
    std::vector<CountedCall> calls;
    for (int kind = 0; kind < CorvantileCountedKinds(); ++kind) {
        const unsigned long n = CorvantileCountOf(kind);
        if (n > 0)
            calls.push_back(
                CountedCall{CorvantileCountedName(kind), CorvantileCountedCategory(kind), n});
    }
    return calls;
}

// ---- child processes ----

struct ChildProcess {
    pid_t pid = -1;
    int output = -1;  // read end of the child's channel
    // Once the child is reaped, the system may give its pid to another process, so KillChild and
    // ReleaseChild send no signal after that.
    bool reaped = false;
    int status = 0;
};

// Returns a heap object that the caller must hand to ReleaseChild, or null with the reason in
// error. The child never returns from here: it runs the request and leaves through _exit.
ChildProcess *StartChild(const ChildRequest &request, std::string *error) {
    int fds[2];
    if (pipe(fds) != 0) {
        *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // Emptying the buffers first keeps the child from starting with a copy of the parent's
    // unwritten text.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start a child process: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // Its own process group, so a timeout ends whatever the module started as well; and
        // it ends with the validator, should that be interrupted, rather than hang on alone.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come. The changed
        // parent pid reveals that, and the child ends itself.
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        // Whatever the module prints stays out of the report.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // If a standard descriptor was closed beforehand, open may have returned that very
            // number, which must then stay open.
            if (null > STDERR_FILENO) close(null);
        }
        SetChildChannel(fds[1]);
        const int code = request.run_in_child(request);
        // _exit skips the exit handlers and static destructors that the child inherited from the
        // parent.
        _exit(code);
    }
    // Set on both sides of the fork, so the group exists whichever process runs first.
    setpgid(pid, pid);
    // The read end reports end of file only once all write ends are closed, the parent's copy
    // included.
    close(fds[1]);
    // Non-blocking reads let PollChild return at once while the child is silent.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    auto *child = new ChildProcess;
    child->pid = pid;
    child->output = fds[0];
    return child;
}

// Appends whatever has arrived and returns false until the child has been reaped; then it fills in
// the outcome and returns true.
bool PollChild(ChildProcess *child, std::string *output, ChildOutcome *outcome) {
    char buffer[4096];
    while (child->output >= 0) {
        const ssize_t n = ::read(child->output, buffer, sizeof buffer);
        if (n > 0) {
            output->append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            close(child->output);
            child->output = -1;
        }
        break;  // EAGAIN: nothing more for now
    }
    if (!child->reaped) {
        const pid_t done = waitpid(child->pid, &child->status, WNOHANG);
        if (done == child->pid) child->reaped = true;
    }
    // A grandchild may hold the pipe open after the child died: the child's end decides.
    if (!child->reaped) return false;
    // The child may have written its last lines between the read loop above and waitpid, and
    // without this second read they would be lost.
    if (child->output >= 0) {
        // Drain what is already there, then stop waiting for the pipe.
        ssize_t n;
        while ((n = ::read(child->output, buffer, sizeof buffer)) > 0)
            output->append(buffer, static_cast<size_t>(n));
        close(child->output);
        child->output = -1;
    }
    if (WIFSIGNALED(child->status)) {
        const int sig = WTERMSIG(child->status);
        outcome->kind = ChildOutcome::kCrashed;
        outcome->code = sig;
        // Gives the name without its prefix, so signal 11 reads "SIGSEGV (signal 11)"; an unknown
        // number gives null.
        const char *abbrev = sigabbrev_np(sig);
        outcome->description = (abbrev != nullptr ? std::string("SIG") + abbrev : "a signal") +
                               " (signal " + std::to_string(sig) + ")";
    } else {
        outcome->kind = ChildOutcome::kExited;
        outcome->code = WEXITSTATUS(child->status);
        outcome->description = "exit status " + std::to_string(outcome->code);
    }
    return true;
}

void KillChild(ChildProcess *child) {
    if (child->reaped) return;
    // The negative pid addresses the whole process group; the second call still reaches the child
    // itself if there is no such group.
    kill(-child->pid, SIGKILL);
    kill(child->pid, SIGKILL);
}

// Kills a child that is still running and waits for it, so that no zombie is left behind, then
// closes the channel and frees the object. Null is accepted.
void ReleaseChild(ChildProcess *child) {
    if (child == nullptr) return;
    if (!child->reaped) {
        KillChild(child);
        waitpid(child->pid, &child->status, 0);
    }
    if (child->output >= 0) close(child->output);
    delete child;
}

}  // namespace corvantile::host::check
