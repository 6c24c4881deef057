// The subcommands of corvantile-host. Each takes the arguments after the program's name
// (argv[0] is the command's own name) and returns the exit status: 0 success, 1 a check that
// failed, 2 bad input or an error.
#ifndef CORVANTILE_HOST_COMMANDS_H
#define CORVANTILE_HOST_COMMANDS_H

#include "corvantile/version.h"

namespace corvantile::host {

inline constexpr const char *kVersion = CORVANTILE_VERSION;

// info MODULE: loads a module and prints its record.
int RunInfo(int argc, char **argv);

// check MODULE [options]: validates a module, each check in its own child process.
int RunCheck(int argc, char **argv);

#if defined(CORVANTILE_HAVE_MEDIA)
// render [INPUT] [options]: runs a module over audio into a still, PNGs, video or raw frames.
int RunRender(int argc, char **argv);
#endif

#if defined(CORVANTILE_HAVE_PLAY)
// play [INPUT] [options]: plays audio with a module drawing live in a window.
int RunPlay(int argc, char **argv);
#endif

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_COMMANDS_H
