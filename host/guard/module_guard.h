// What a module that crashes or hangs leaves behind: nothing, and one line saying so.
//
// render and play call code they did not write. When it faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) a handler that does only async-signal-safe work kills the program's ffmpeg, removes
// every temporary file and folder by name, writes one line naming the entry and the signal and
// ends with status 2. Everything it needs is put in fixed storage before the module is called:
// the temporary paths, the count of frames in a frame folder, ffmpeg's process id and the entry
// being run.
//
// A first Ctrl-C, SIGTERM or SIGHUP asks the program to stop (StopSignal()), which it does
// between frames. If the module has not returned 2 s later, or at a second signal, the handler
// removes the temporaries, says the module did not return and ends the program by that signal.
#ifndef CORVANTILE_HOST_GUARD_MODULE_GUARD_H
#define CORVANTILE_HOST_GUARD_MODULE_GUARD_H

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "corvantile/module_abi.h"
#include "host/loader/module_handle.h"

namespace corvantile::host {

inline constexpr int kStopGraceSeconds = 2;

// Which of the module's code is running.
enum class ModuleEntry : int { kNone, kLoad, kQuery, kPrepare, kRender };

// Installs the handlers. `program` names the line ("corvantile-host render"). A fault outside
// the module still has the temporaries removed, and then goes on to the handler that was there
// before (AddressSanitizer's in the asan build) or to the default action.
void InstallModuleGuard(const char *program);

// The first stop signal received; 0 while none.
int StopSignal();
// Ends the process by `signal`, with the signal's own action, once a stopped command has cleaned
// up: the shell then sees the signal, not an exit status.
void EndBySignal(int signal);
const volatile std::sig_atomic_t *StopSignalFlag();

// Marks the module's code as running for the life of the scope.
class ModuleCall {
  public:
    explicit ModuleCall(ModuleEntry entry);
    ~ModuleCall();
    ModuleCall(const ModuleCall &) = delete;
    ModuleCall &operator=(const ModuleCall &) = delete;
    // The entry running moves on (loading, QueryModule, prepare).
    static void Enter(ModuleEntry entry);

  private:
    ModuleEntry previous_;
};

// Opens the module at path through `module` with each step marked as it is taken: loading (the
// library's constructors), QueryModule, prepare.
bool OpenGuardedModule(const std::string &path, ModuleHandle *module, std::string *error);

// The record a host drives once the module is open: `record` with its render entry called
// through the guard, so that each call is marked. One module per process.
ModuleRecord GuardedRecord(const ModuleRecord &record);

// A temporary file or folder the handlers remove. Held from just after it is created until it
// is published or removed.
class Leftover {
  public:
    enum class Kind { kFile, kFrameFolder };
    Leftover() = default;
    ~Leftover() { Release(); }
    Leftover(const Leftover &) = delete;
    Leftover &operator=(const Leftover &) = delete;
    // False with a one-line reason when the path does not fit the fixed storage.
    bool Hold(const std::string &path, Kind kind, std::string *error);
    // A frame folder: frames 0 to count - 1 may exist in it (FrameFileName).
    void SetFrames(int64_t count);
    void Release();

  private:
    int slot_ = -1;
};

// The child process (ffmpeg) to kill first; 0 for none.
void HoldChild(pid_t pid);

// The file name of frame `index` in a frame folder: "frame-000001.png" for frame 0, at least
// six digits. Async-signal-safe; `out` has room for 32 bytes. Returns the length.
int FrameFileName(int64_t index, char *out);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_GUARD_MODULE_GUARD_H
