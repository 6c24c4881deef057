/*
 * Encodes a video by running ffmpeg as a child process that reads raw frames from a pipe on its
 * standard input. FfmpegArguments builds the command line, Start spawns the child, Write feeds it
 * pixels, and Finish closes the pipe and waits for the exit status. The child's messages go to an
 * unnamed temporary file, from which Failure takes the reason when encoding goes wrong. Finish
 * leaves that file open; Abort closes it, and also ends a child that is still running.
 */
#include "host/render/video_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/guard/module_guard.h"

extern char **environ;

namespace corvantile::host {

// Pixels are words of the form 0x00RRGGBB, so their byte order in memory depends on the host: a
// little-endian machine stores blue first (bgr0), a big-endian one the zero byte first (0rgb).
const char *RawPixelFormat() {
    const uint32_t probe = 1;
    return *reinterpret_cast<const unsigned char *>(&probe) == 1 ? "bgr0" : "0rgb";
}

// Order matters to ffmpeg: options apply to the next file named, so the raw video's size and rate
// must come before its "-i", and the encoder settings before the output path. Raw video has no
// header, hence the size, rate and pixel format spelled out here.
std::vector<std::string> FfmpegArguments(const VideoJob &job) {
    std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                  "-y", "-f", "rawvideo", "-pix_fmt", RawPixelFormat(),
                                  "-video_size",
                                  std::to_string(job.width) + "x" + std::to_string(job.height),
                                  "-framerate", std::to_string(job.fps), "-i", "pipe:0"};
    // GIF holds no sound, so an audio path is ignored for it.
    const bool audio = !job.audio_path.empty() && job.format != VideoFormat::kGif;
    // Input 0 is the pipe and input 1 the audio file; the maps take one stream from each. The
    // "file:" prefix keeps a colon in the name from being read as a protocol.
    if (audio) a.insert(a.end(), {"-i", "file:" + job.audio_path, "-map", "0:v:0", "-map", "1:a:0"});
    switch (job.format) {
        case VideoFormat::kMp4: {
            const std::vector<std::string> v = VideoEncoderArguments(job.format, job.tuning);
            a.insert(a.end(), v.begin(), v.end());
        }
            if (audio) a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k"});
            // faststart moves the index to the front once encoding ends, which needs an output
            // that can seek. Naming the format with "-f" means the output name needs no telling
            // extension.
            a.insert(a.end(), {"-movflags", "+faststart", "-f", "mp4"});
            break;
        case VideoFormat::kWebm: {
            const std::vector<std::string> v = VideoEncoderArguments(job.format, job.tuning);
            a.insert(a.end(), v.begin(), v.end());
        }
            if (audio) a.insert(a.end(), {"-c:a", "libopus", "-b:a", "128k"});
            a.insert(a.end(), {"-f", "webm"});
            break;
        case VideoFormat::kGif:
        case VideoFormat::kNone:
            // A palette per frame keeps the colours and streams: a palette over the whole clip
            // would hold every frame in memory first.
            a.insert(a.end(), {"-vf",
                               "split[a][b];[a]palettegen=stats_mode=single[p];"
                               "[b][p]paletteuse=new=1",
                               "-loop", "0", "-f", "gif"});
            break;
    }
    a.push_back("file:" + job.output_path);
    return a;
}

// On failure the messages file may stay open until Abort closes it.
bool FfmpegPipe::Start(const std::vector<std::string> &args, std::string *error, int audio_fd) {
    messages_ = std::tmpfile();
    if (messages_ == nullptr) {
        *error = std::string("cannot make a file for ffmpeg's messages: ") + std::strerror(errno);
        return false;
    }
    fcntl(fileno(messages_), F_SETFD, FD_CLOEXEC);
    int fds[2];
    // Close-on-exec keeps the write end out of the child. If ffmpeg held a copy, it would never
    // see the end of its input.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe to ffmpeg: ") + std::strerror(errno);
        return false;
    }
    // Frames are megabytes: a 1 MiB pipe (the system's usual limit) moves each in a few
    // writes instead of dozens of 64 KiB round trips. Best effort: a lower limit keeps 64 KiB.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 don't inherit close-on-exec, so the child keeps just these. The
    // actions run in order: descriptor 3 is overwritten last, after the pipe and the messages
    // file, either of which may have that number, are already copied.
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(messages_), STDERR_FILENO);
    if (audio_fd >= 0) posix_spawn_file_actions_adddup2(&actions, audio_fd, 3);
    // The host ignores SIGPIPE to see write errors; ffmpeg gets the ordinary behaviour.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> argv;
    // These pointers borrow from args, which has to outlive the spawn call.
    for (const std::string &s : args) argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Searches PATH for the program, and returns the error code instead of setting errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its read end: while a reader exists, writing to a pipe whose child has
    // died would block once full, not fail with EPIPE.
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        if (rc == ENOENT)
            *error = "ffmpeg is not installed (it is in the Debian package \"ffmpeg\": "
                     "apt-get install ffmpeg)";
        else
            *error = std::string("cannot start ffmpeg: ") + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    HoldChild(pid);
    input_ = fds[1];
    return true;
}

// A pipe may accept part of a frame, so the loop advances by what was taken and repeats until
// nothing is left.
bool FfmpegPipe::Write(const void *data, size_t bytes, std::string *error) {
    const char *p = static_cast<const char *>(data);
    while (bytes > 0) {
        const ssize_t n = write(input_, p, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The child is reaped here because Failure needs its status and its complete messages.
            // Clearing pid_ then keeps Abort from signalling a process that is gone.
            if (errno == EPIPE) {
                // ffmpeg stopped reading: its own message says why.
                close(input_);
                input_ = -1;
                int status = 0;
                while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                HoldChild(0);
                pid_ = -1;
                *error = Failure(status);
                return false;
            }
            *error = std::string("writing to ffmpeg failed: ") + std::strerror(errno);
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Needs a child that has not been reaped yet. Closing the pipe comes before the wait: end of input
// is what tells ffmpeg to complete the file, so waiting first would hang both sides.
bool FfmpegPipe::Finish(std::string *error) {
    if (input_ >= 0) close(input_);
    input_ = -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    HoldChild(0);
    pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    *error = Failure(status);
    return false;
}

// Can follow a failed Start or Write, or be repeated, since each step checks its own state.
void FfmpegPipe::Abort() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    // The check matters beyond tidiness: kill with -1 would signal every process the user may
    // signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waiting after the signal leaves no zombie, and ffmpeg no longer writes to the output
        // once this returns.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        HoldChild(0);
        pid_ = -1;
    }
    if (messages_ != nullptr) std::fclose(messages_);
    messages_ = nullptr;
}

// Call this only after the child is reaped: its standard error shares this file's offset, so
// rewinding earlier would make it write over its own messages.
std::string FfmpegPipe::Failure(int status) {
    std::string how;
    if (WIFEXITED(status))
        how = "exit status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        how = std::string("killed by ") + strsignal(WTERMSIG(status));
    else
        how = "stopped";
    // The last line ffmpeg printed names the problem.
    std::string last, line;
    if (messages_ != nullptr) {
        std::rewind(messages_);
        int c;
        while ((c = std::fgetc(messages_)) != EOF) {
            // A carriage return ends a line too, and blank lines don't replace the last one kept.
            if (c == '\n' || c == '\r') {
                if (!line.empty()) last = line;
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        // The final line may lack a newline.
        if (!line.empty()) last = line;
    }
    return "ffmpeg failed (" + how + ")" + (last.empty() ? "" : ": " + last);
}

}  // namespace corvantile::host
