// Linux: each check in a forked child in a process group of its own, read through a pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

// ---- child processes ----

struct ChildProcess {
    pid_t pid = -1;
    int output = -1;  // read end of the child's channel
    bool reaped = false;
    int status = 0;
};

ChildProcess *StartChild(const ChildRequest &request, std::string *error) {
    int fds[2];
    if (pipe(fds) != 0) {
        *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return nullptr;
    }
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
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        // Whatever the module prints stays out of the report.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO) close(null);
        }
        SetChildChannel(fds[1]);
        const int code = request.run_in_child(request);
        _exit(code);
    }
    setpgid(pid, pid);
    close(fds[1]);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    auto *child = new ChildProcess;
    child->pid = pid;
    child->output = fds[0];
    return child;
}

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
    kill(-child->pid, SIGKILL);
    kill(child->pid, SIGKILL);
}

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
