/*
 * Runs a child process through posix_spawn and gathers its output over pipes. StartSpawned builds
 * the argument and environment arrays, wires descriptors 0 to 2 with file actions and hands back
 * the read ends of the pipes; WaitSpawned drains and closes those, then reaps the child. A caller
 * using the two halves itself must follow a successful start with a wait, or the descriptors and
 * the exited child stay behind.
 */
#include "host/testkit/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace corvantile::host {

int StartSpawned(const SpawnSpec &job, int *out_fd, int *err_fd, std::string *error) {
    *out_fd = *err_fd = -1;
    if (job.argv.empty()) {
        *error = "no program to start";
        return -1;
    }
    std::vector<std::string> args = job.argv;
    std::vector<char *> argv;
    // posix_spawn takes mutable char pointers, so these point into copies, collected once args has
    // stopped growing.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = job.env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Compares names up to and including '=', so "PATH=x" replaces PATH but not PATHS; an
        // entry in job.env must contain '='.
        for (const std::string &mine : job.env)
            if (entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0)
                replaced = true;
        if (!replaced) env_strings.push_back(entry);
    }
    std::vector<char *> envp;
    for (std::string &e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const bool capture = job.stdout_path.empty() && job.stdout_fd < 0 && !job.close_stdout;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold off
    // end of file.
    if ((capture && pipe2(out, O_CLOEXEC) != 0) || pipe2(err, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0) close(fd);
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (job.stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, job.stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (capture)
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else if (job.stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, job.stdout_fd, 1);
    else if (job.close_stdout)
        posix_spawn_file_actions_addclose(&fa, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, job.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // Actions run in the order added: a relative stdout_path is opened before the directory
    // changes, a relative argv[0] resolved after.
    if (!job.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, job.cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // This process must drop its write ends, or the reads would never reach end of file.
    if (out[1] >= 0) close(out[1]);
    close(err[1]);
    if (rc != 0) {
        *error = "cannot start " + job.argv[0] + ": " + std::strerror(rc);
        if (out[0] >= 0) close(out[0]);
        close(err[0]);
        return -1;
    }
    *out_fd = out[0];
    *err_fd = err[0];
    return pid;
}

// Both pipes are emptied before waitpid, because a child blocked on a full pipe would never exit.
SpawnResult WaitSpawned(int pid, int out_fd, int err_fd) {
    SpawnResult r;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    int open_fds = (out_fd >= 0) + (err_fd >= 0);
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll ignores negative descriptors and sets their revents to 0; a hang-up alone also
            // leads to read, which then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives status 3 and signal 0; death by SIGKILL leaves status at -1 and sets
    // signal to 9.
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

SpawnResult Spawn(const SpawnSpec &job) {
    int out = -1, err = -1;
    std::string why;
    const int pid = StartSpawned(job, &out, &err, &why);
    if (pid < 0) {
        SpawnResult r;
        r.error = why;
        return r;
    }
    return WaitSpawned(pid, out, err);
}

}  // namespace corvantile::host
