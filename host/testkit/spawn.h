// Starting a program with an argument vector (never a shell) and collecting what it wrote, for
// the tests and tools that drive corvantile-host as a user would. POSIX.
#ifndef CORVANTILE_HOST_TESTKIT_SPAWN_H
#define CORVANTILE_HOST_TESTKIT_SPAWN_H

#include <string>
#include <vector>

namespace corvantile::host {

struct SpawnSpec {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::string stdout_path;        // standard output to this file; "" = captured into out
    std::string cwd;                // "" = this process's
    std::vector<std::string> env;   // "NAME=value" entries replacing this process's own
    int stdout_fd = -1;             // instead of stdout_path or capture
    int stdin_fd = -1;              // standard input from this descriptor; -1 = /dev/null
    bool close_stdout = false;      // start with descriptor 1 closed
};

struct SpawnResult {
    int status = -1;    // exit status; -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, or 0
    std::string out;    // standard output, when captured
    std::string err;    // standard error
    std::string error;  // why it could not be started, or ""
};

// Starts the program, standard input from /dev/null unless stdin_fd is given. Returns its
// process id (> 0), or -1 with the reason in *error. The caller reads err_fd (and out_fd when
// output is captured) and waits with WaitSpawned; both descriptors are -1 when not in use.
int StartSpawned(const SpawnSpec &spec, int *out_fd, int *err_fd, std::string *error);
// Reads out_fd and err_fd to their ends, then waits for pid.
SpawnResult WaitSpawned(int pid, int out_fd, int err_fd);
// Both at once.
SpawnResult Spawn(const SpawnSpec &spec);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_TESTKIT_SPAWN_H
