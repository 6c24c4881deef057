// Windows: each check in this program started again (CreateProcess) for that one check, in a
// job that ends with the validator, read through a pipe.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

// ---- child processes: this program again, for one check ----

namespace {

// Gives a readable name for an exit status that PollChild takes for an exception. A code not
// listed yields null, and PollChild then prints the number alone.
const char *ExceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "access violation";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
        case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
        case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
        case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
        case EXCEPTION_BREAKPOINT: return "breakpoint";
        case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
        case 0xC0000409u: return "stack buffer overrun";
        default: return nullptr;
    }
}

// Quoted for the C runtime's command-line parser: backslashes before a quote doubled.
std::string QuoteArgument(const std::string &argument) {
    // Without blanks or quotes the backslashes are literal already, so a plain path passes
    // unchanged. An empty argument must still become a pair of quotes, or the child would see one
    // argument fewer.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == argument.size()) {
            quoted.append(backslashes * 2, '\\');
            break;
        }
        if (argument[i] == '"') {
            // Doubled, plus one to escape the quote itself: \" in the argument becomes \\\" on the
            // command line.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            // Before any other character a backslash stands for itself, so the one in C:\my dir
            // stays single.
            quoted.append(backslashes, '\\');
        }
        quoted += argument[i];
    }
    return quoted + "\"";
}

}  // namespace

// Owns both handles until ReleaseChild. output turns null once the pipe is closed; ended turns
// true when PollChild has seen the process exit, after which nothing tries to terminate it.
struct ChildProcess {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
    bool ended = false;
};

// Returns a child that the caller must hand to ReleaseChild, or null with error set.
ChildProcess *StartChild(const ChildRequest &request, std::string *error) {
    char program[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    // A path that does not fit is cut and reported with the buffer's full size, so MAX_PATH itself
    // counts as failure.
    if (length == 0 || length >= MAX_PATH) {
        *error = "cannot find this program's own path: " + SystemMessage(GetLastError());
        return nullptr;
    }
    program[length] = '\0';
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        *error = "cannot create a pipe: " + SystemMessage(GetLastError());
        return nullptr;
    }
    // CreatePipe made both ends inheritable; only the write end is for the child.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    // Whatever the module prints stays out of the report.
    HANDLE null =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    // An inherited handle has the same value in the child, so its number after --channel is enough
    // to find it.
    std::string command =
        QuoteArgument(program) + " check --child " + QuoteArgument(request.check) + " --channel " +
        std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(write_end))) +
        " --seed " + std::to_string(static_cast<unsigned long long>(request.seed)) + " --expect " +
        QuoteArgument(request.expect) + " -- " + QuoteArgument(request.module);
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = null;
    startup.hStdError = null;
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    // CreateProcessA takes a writable, null-terminated command line, hence the copy.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    const BOOL started = CreateProcessA(program, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    // Read before the CloseHandle calls, which may overwrite it.
    const DWORD why = GetLastError();
    // The child has its own copy. With this one left open the pipe would never break, and
    // ReadAvailable would not see the end of the output.
    CloseHandle(write_end);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!started) {
        CloseHandle(read_end);
        *error = "cannot start a child process: " + SystemMessage(why);
        return nullptr;
    }
    // In a job that ends with the validator, should that be interrupted, so that a hung check
    // does not run on alone.
    static HANDLE job = [] {
        // Made once, for the first child, and shared by the later ones. The handle stays open
        // until the system closes it at the validator's end, and that closing ends the children.
        HANDLE j = CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        std::memset(&limits, 0, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (j != nullptr)
            SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return j;
    }();
    if (job != nullptr) AssignProcessToJobObject(job, info.hProcess);
    CloseHandle(info.hThread);
    auto *child = new ChildProcess;
    child->process = info.hProcess;
    child->output = read_end;
    return child;
}

namespace {

// Takes what the pipe holds now and returns without waiting, so polling a hung child does not hang
// the validator.
void ReadAvailable(ChildProcess *child, std::string *output) {
    while (child->output != nullptr) {
        DWORD available = 0;
        if (!PeekNamedPipe(child->output, nullptr, 0, nullptr, &available, nullptr)) {
            CloseHandle(child->output);  // the child's end is closed: all of it has been read
            child->output = nullptr;
            return;
        }
        if (available == 0) return;
        char buffer[4096];
        DWORD got = 0;
        // Asking for no more than is there keeps ReadFile from blocking: 5000 waiting bytes come
        // as 4096 and then 904.
        if (!ReadFile(child->output, buffer, available < sizeof buffer ? available : sizeof buffer,
                      &got, nullptr) ||
            got == 0)
            return;
        output->append(buffer, got);
    }
}

}  // namespace

// Returns false while the child runs, with new output appended, and true with outcome filled once
// it has ended. Call it repeatedly, so that a full pipe does not stall the child.
bool PollChild(ChildProcess *child, std::string *output, ChildOutcome *outcome) {
    ReadAvailable(child, output);
    if (!child->ended && WaitForSingleObject(child->process, 0) != WAIT_OBJECT_0) return false;
    child->ended = true;
    // Once more, for what the child wrote between the first read and its exit.
    ReadAvailable(child, output);
    if (child->output != nullptr) {
        // A process the child started may still hold the pipe: the child's end decides.
        CloseHandle(child->output);
        child->output = nullptr;
    }
    DWORD code = 0;
    GetExitCodeProcess(child->process, &code);
    char text[96];
    // Exception codes of warning or error severity have the top bit set: 0xC0000005 gives
    // "exception 0xc0000005 (access violation)", while a status of 1 is an ordinary exit.
    if (code >= 0x80000000u) {
        outcome->kind = ChildOutcome::kCrashed;
        const char *name = ExceptionName(code);
        std::snprintf(text, sizeof text, "exception 0x%08lx%s%s%s",
                      static_cast<unsigned long>(code), name != nullptr ? " (" : "",
                      name != nullptr ? name : "", name != nullptr ? ")" : "");
    } else {
        outcome->kind = ChildOutcome::kExited;
        std::snprintf(text, sizeof text, "exit status %lu", static_cast<unsigned long>(code));
    }
    // Codes with the top bit set turn negative here: 0xC0000005 becomes -1073741819.
    outcome->code = static_cast<int>(code);
    outcome->description = text;
    return true;
}

// Leaves ended and the handles alone: PollChild still has to collect the last output, and reports
// a child stopped here as exit status 1.
void KillChild(ChildProcess *child) {
    if (!child->ended) TerminateProcess(child->process, 1);
}

void ReleaseChild(ChildProcess *child) {
    if (child == nullptr) return;
    if (!child->ended) {
        TerminateProcess(child->process, 1);
        // TerminateProcess returns before the process is gone, so wait for it before dropping the
        // handles.
        WaitForSingleObject(child->process, INFINITE);
    }
    if (child->output != nullptr) CloseHandle(child->output);
    CloseHandle(child->process);
    delete child;
}

}  // namespace corvantile::host::check
