/*
 * Keeps the state that signal handlers need in fixed globals and acts on it when the module
 * faults, hangs or the user asks to stop. Normal code fills that state: ModuleCall marks the entry
 * running, Leftover claims a slot for each temporary, HoldChild records the child process. The
 * handlers read the entry, clean up through RemoveLeftovers, then write one line and end the
 * process. InstallModuleGuard must run first, since marking and holding have no effect on a signal
 * until the handlers are in place.
 */
#include "host/guard/module_guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

namespace corvantile::host {
namespace {

// The index of a signal here is also its index in g_previous.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Fixed storage: nothing here is allocated, and the handlers only read it.
constexpr int kSlots = 4;  // a still or video file, a frame folder, with room to spare
// The handlers skip a slot whose kind is 0, so path and frames count only while kind is set.
struct Slot {
    std::atomic<int> kind{0};  // 0 free, else 1 + Leftover::Kind
    std::atomic<int64_t> frames{0};
    char path[PATH_MAX];
};
Slot g_slots[kSlots];
std::atomic<pid_t> g_child{0};
std::atomic<int> g_entry{0};
// Doubles as flag and value: 0 until a stop signal arrives, then that signal's number.
volatile std::sig_atomic_t g_stop = 0;
char g_program[64];
struct sigaction g_previous[std::size(kFatalSignals)];
RenderEntry g_render = nullptr;
// A fault from running off the stack needs a stack of its own to be handled on.
alignas(16) char g_alt_stack[1 << 16];

// A handler may interrupt any instruction, so it can share atomics with normal code only if they
// take no lock.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);

// The line, built without allocation or stdio.
struct Line {
    char text[256];
    size_t size = 0;
    void Add(const char *s) {
        while (*s != '\0' && size + 1 < sizeof text) text[size++] = *s++;
    }
    // write() may take only part of the line or be interrupted, so the loop carries on from what
    // is left. Any other error gives up, as the process is about to end anyway.
    void Write() {
        if (size + 1 < sizeof text) text[size++] = '\n';
        const char *p = text;
        size_t left = size;
        while (left > 0) {
            const ssize_t n = write(STDERR_FILENO, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
};

const char *SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

const char *CrashedWhere(int entry) {
    switch (static_cast<ModuleEntry>(entry)) {
        case ModuleEntry::kLoad: return "crashed while loading";
        case ModuleEntry::kQuery: return "crashed in QueryModule";
        case ModuleEntry::kPrepare: return "crashed in prepare";
        default: return "crashed in render";
    }
}

const char *DidNotReturn(int entry) {
    switch (static_cast<ModuleEntry>(entry)) {
        case ModuleEntry::kLoad: return "did not finish loading";
        case ModuleEntry::kQuery: return "did not return from QueryModule";
        case ModuleEntry::kPrepare: return "did not return from prepare";
        default: return "did not return from render";
    }
}

void Sleep10ms() {
    timespec t{0, 10000000};
    nanosleep(&t, nullptr);
}

// Kills ffmpeg first (it could go on writing, or write its file anew), then removes every
// temporary by name. Frame files are written by encoding threads still running beside the
// handler, so a frame folder is emptied until it can be removed, for a while.
void RemoveLeftovers() {
    // Taking the pid out with exchange means a second handler running during this one finds 0 and
    // does not signal or wait for the child again.
    const pid_t child = g_child.exchange(0);
    if (child > 0) {
        kill(child, SIGKILL);
        // Waiting until the child is reaped ensures it can no longer create or write a file when
        // the unlinking starts.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (Slot &slot : g_slots) {
        const int kind = slot.kind.load();
        if (kind == 0) continue;
        if (kind == 1 + static_cast<int>(Leftover::Kind::kFile)) {
            unlink(slot.path);
            continue;
        }
        // Room for the longest held path, PATH_MAX - 1 bytes, plus the slash and the 32 bytes
        // FrameFileName may use.
        char name[PATH_MAX + 40];
        const size_t dir = std::strlen(slot.path);
        std::memcpy(name, slot.path, dir);
        name[dir] = '/';
        for (int attempt = 0; attempt < 200; ++attempt) {
            // Read anew on each attempt, because encoding threads may have raised the count since
            // the last pass.
            const int64_t frames = slot.frames.load();
            for (int64_t i = 0; i < frames; ++i) {
                const int n = FrameFileName(i, name + dir + 1);
                name[dir + 1 + static_cast<size_t>(n)] = '\0';
                unlink(name);
            }
            // Only ENOTEMPTY is worth another pass: a file appeared after its unlink. With 200
            // attempts 10 ms apart, the wait is bounded at about 2 s plus the unlinking.
            if (rmdir(slot.path) == 0 || errno != ENOTEMPTY) break;
            Sleep10ms();
        }
    }
}

// Builds, for example, "corvantile-host render: the module crashed in render: SIGSEGV".
void SayModule(const char *what, int signal, const char *tail) {
    Line line;
    line.Add(g_program);
    line.Add(": the module ");
    line.Add(what);
    line.Add(tail);
    line.Add(SignalName(signal));
    line.Write();
}

// Ends the process by `signal`, as an unhandled one would.
[[noreturn]] void EndBy(int signal) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(signal, &sa, nullptr);
    // The signal is blocked while its own handler runs, so without unblocking it raise() would
    // leave it pending and the process would reach _exit instead.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Reached only if the signal did not end the process; 128 + signal is the shell's convention,
    // so SIGSEGV (11 on Linux) gives 139.
    _exit(128 + signal);
}

void OnFatal(int signal, siginfo_t *info, void *context) {
    // The entry is read before the cleanup, which can take seconds, so that the line names what
    // was running when the fault came.
    const int entry = g_entry.load();
    RemoveLeftovers();
    if (entry != 0) {
        SayModule(CrashedWhere(entry), signal, ": ");
        _exit(2);
    }
    // The program's own fault: as it would have gone without this handler.
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] != signal) continue;
        const struct sigaction &before = g_previous[i];
        // SA_SIGINFO tells which of the two handler forms was installed. If the earlier handler
        // returns, or there was none, EndBy below finishes the process.
        if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
            before.sa_sigaction(signal, info, context);
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN &&
                   before.sa_handler != nullptr) {
            before.sa_handler(signal);
        }
    }
    EndBy(signal);
}

// The module has not come back from a stop request: nothing more can be waited for.
[[noreturn]] void EndStuck(int signal, const char *tail) {
    const int entry = g_entry.load();
    RemoveLeftovers();
    if (entry != 0) SayModule(DidNotReturn(entry), signal, tail);
    EndBy(signal);
}

void OnStop(int signal) {
    const int saved = errno;
    // The first signal only records itself and starts the timer; the program is expected to notice
    // g_stop between frames. A later one, even of another kind, ends the process at once.
    if (g_stop == 0) {
        g_stop = signal;
        alarm(kStopGraceSeconds);
        // The interrupted code may be about to read errno, so the handler leaves it as it was.
        errno = saved;
        return;
    }
    EndStuck(signal, " before a second ");
}

void OnGraceOver(int) {
    // Outside the module the program is stopping by itself.
    if (g_entry.load() == 0 || g_stop == 0) return;
    // Ends by the first stop signal, not by SIGALRM, so the shell sees the one the user sent.
    EndStuck(g_stop, " within 2 s of ");
}

int32_t CORVANTILE_ABI GuardedRender(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                                     const SampleBlock *block) {
    // The mark lasts until after g_render has returned and its result is taken, then the
    // destructor puts the previous entry back.
    ModuleCall call(ModuleEntry::kRender);
    return g_render(pixels, width, height, pitch, block);
}

}  // namespace

void InstallModuleGuard(const char *program) {
    // At most 63 bytes are copied and the array starts zeroed, so a longer name is cut but still
    // terminated.
    std::strncpy(g_program, program, sizeof g_program - 1);

    // An alternate stack that is already set, such as a sanitizer's, is kept; ours is installed
    // only where there is none.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t ours{};
        ours.ss_sp = g_alt_stack;
        ours.ss_size = sizeof g_alt_stack;
        sigaltstack(&ours, nullptr);
    }
    struct sigaction fatal {};
    fatal.sa_sigaction = OnFatal;
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&fatal.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &fatal, &g_previous[i]);

    // No SA_RESTART: a stop wakes the program from a wait. SA_NODEFER: a second signal is
    // taken while the first is being handled, and the end by it is not held back.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    stop.sa_flags = SA_NODEFER;
    sigemptyset(&stop.sa_mask);
    for (int s : kStopSignals) sigaction(s, &stop, nullptr);

    struct sigaction grace {};
    grace.sa_handler = OnGraceOver;
    // With SA_RESTART, an alarm that finds nothing to do does not break off a wait the program is
    // in.
    grace.sa_flags = SA_RESTART;
    sigemptyset(&grace.sa_mask);
    sigaction(SIGALRM, &grace, nullptr);
}

int StopSignal() {
    return g_stop;
}

void EndBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    raise(signal);
}

const volatile std::sig_atomic_t *StopSignalFlag() {
    return &g_stop;
}

// The exchange stores the new entry and yields the old one in a single step, so calls can nest and
// each scope restores what it found.
ModuleCall::ModuleCall(ModuleEntry entry)
    : previous_(static_cast<ModuleEntry>(g_entry.exchange(static_cast<int>(entry)))) {}

ModuleCall::~ModuleCall() {
    g_entry.store(static_cast<int>(previous_));
}

void ModuleCall::Enter(ModuleEntry entry) {
    g_entry.store(static_cast<int>(entry));
}

bool OpenGuardedModule(const std::string &path, ModuleHandle *module, std::string *error) {
    // Enter moves the mark on without touching previous_, so this scope restores the entry from
    // before the load however far Open got. Closing the library after a failed step still happens
    // under the mark.
    ModuleCall call(ModuleEntry::kLoad);
    OpenOptions options;
    options.on_step = [](ModuleStep step) {
        switch (step) {
            case ModuleStep::kLoad: ModuleCall::Enter(ModuleEntry::kLoad); break;
            case ModuleStep::kQuery: ModuleCall::Enter(ModuleEntry::kQuery); break;
            case ModuleStep::kPrepare: ModuleCall::Enter(ModuleEntry::kPrepare); break;
        }
    };
    return module->Open(path, error, options);
}

ModuleRecord GuardedRecord(const ModuleRecord &record) {
    ModuleRecord guarded = record;
    // GuardedRender has no argument that could carry the real entry, so it goes through this
    // global, and a later call replaces it. A null render stays null in the copy.
    g_render = record.render;
    if (record.render != nullptr) guarded.render = GuardedRender;
    return guarded;
}

bool Leftover::Hold(const std::string &path, Kind kind, std::string *error) {
    Release();
    // The terminator must fit too, so the longest path accepted is PATH_MAX - 1 bytes.
    if (path.size() >= PATH_MAX) {
        *error = "cannot write " + path + ": the name is too long";
        return false;
    }
    for (int i = 0; i < kSlots; ++i) {
        Slot &slot = g_slots[i];
        if (slot.kind.load() != 0) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.frames.store(0);
        slot.kind.store(1 + static_cast<int>(kind));  // published once the path is in place
        slot_ = i;
        return true;
    }
    *error = "internal error: too many temporary files at once";
    return false;
}

// With count 3 a handler tries frame-000001.png to frame-000003.png, so the count has to cover a
// frame before its file can exist.
void Leftover::SetFrames(int64_t count) {
    if (slot_ >= 0) g_slots[slot_].frames.store(count);
}

// Frees the slot without touching the file, and does nothing when no slot is held, so it can be
// called repeatedly.
void Leftover::Release() {
    if (slot_ >= 0) g_slots[slot_].kind.store(0);
    slot_ = -1;
}

void HoldChild(pid_t pid) {
    g_child.store(pid);
}

int FrameFileName(int64_t index, char *out) {
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are reversed below. Index 0 gives 1 padded to 000001; index
    // 1234566 gives seven digits, 1234567.
    for (uint64_t v = static_cast<uint64_t>(index) + 1; v > 0 || n < 6; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    int size = 0;
    for (const char *p = "frame-"; *p != '\0'; ++p) out[size++] = *p;
    while (n > 0) out[size++] = digits[--n];
    for (const char *p = ".png"; *p != '\0'; ++p) out[size++] = *p;
    out[size] = '\0';
    return size;
}

}  // namespace corvantile::host
