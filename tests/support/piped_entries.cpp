/*
 * Stands in for a module's entries by sending each call to a child process and waiting for its
 * answer. Start opens the pipes, Prepare and Render each write one request and read one reply of
 * known length through Send and Receive, and Finish ends the input and collects the exit status.
 * The first failure is kept in error_ and closes both pipes, after which further calls return 0 at
 * once.
 */
#include "tests/support/piped_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/testkit/guarded_frame.h"
#include "host/testkit/spawn.h"

namespace corvantile::check {
namespace {

// Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void PutWord(std::vector<unsigned char> *out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Each byte is widened before the shift; a plain in[3] << 24 would be done in signed int and
// overflow from 128 up.
uint32_t GetWord(const unsigned char *in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Setting -1 makes a second call harmless and keeps a reused descriptor number from being closed
// by mistake.
void CloseFd(int *fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

// Reaps the child if the owner never called Finish; after an explicit Finish there is no process
// left to wait for.
PipedEntries::~PipedEntries() {
    std::string ignored;
    Finish(&ignored);
}

bool PipedEntries::Start(const std::vector<std::string> &argv, std::string *error) {
    int requests[2];
    // Close-on-exec keeps the child from inheriting the write end. If it held a copy, closing ours
    // in Finish would never give it an end of input.
    if (pipe2(requests, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    host::SpawnSpec job;
    job.argv = argv;
    job.stdin_fd = requests[0];
    pid_ = host::StartSpawned(job, &from_server_, &server_errors_, error);
    // The child has its own copy of the read end; keeping ours would leave the pipe with a reader
    // after the server is gone.
    close(requests[0]);
    to_server_ = requests[1];
    if (pid_ < 0) {
        CloseFd(&to_server_);
        return false;
    }
    return true;
}

void PipedEntries::Fail(const std::string &why) {
    // Later errors are mostly consequences of the first, so the first reason stays.
    if (error_.empty()) error_ = why;
    CloseFd(&to_server_);
    CloseFd(&from_server_);
}

bool PipedEntries::Send(const void *data, size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    // A pipe may take only part of a large request, so the loop advances by what was written. A
    // closed descriptor skips the loop and yields false.
    while (size > 0 && to_server_ >= 0) {
        const ssize_t n = write(to_server_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail(std::string("writing to the server: ") + std::strerror(errno));
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return to_server_ >= 0;
}

bool PipedEntries::Receive(void *data, size_t size) {
    auto *bytes = static_cast<unsigned char *>(data);
    while (size > 0 && from_server_ >= 0) {
        const ssize_t n = read(from_server_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is end of file, for which errno says nothing, hence its own message.
        if (n <= 0) {
            Fail(n == 0 ? "the server ended in the middle of a call"
                        : std::string("reading from the server: ") + std::strerror(errno));
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return from_server_ >= 0;
}

uint32_t PipedEntries::Prepare() {
    unsigned char reply[4];
    if (!Send("P", 1) || !Receive(reply, sizeof reply)) return 0;
    return GetWord(reply);
}

// `pixels` must point into a guarded buffer of this very geometry, because the code steps back
// span.before words to its start and reads and writes all of it.
int32_t PipedEntries::Render(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                             const SampleBlock *block) {
    const host::BufferSpan span = host::GuardedSpan({width, height, pitch});
    const size_t words = span.before + span.after;
    uint32_t *buffer = pixels - span.before;
    std::vector<unsigned char> request{'R'};
    // 21 is the letter plus five words of 4 bytes. For a buffer of 10 words the request is 61
    // bytes plus the block, and the reply 44.
    request.reserve(21 + 4 * words + sizeof(SampleBlock));
    PutWord(&request, static_cast<uint32_t>(width));
    PutWord(&request, static_cast<uint32_t>(height));
    // A negative pitch travels as its two's complement bits: -100 becomes 0xffffff9c.
    PutWord(&request, static_cast<uint32_t>(pitch));
    PutWord(&request, static_cast<uint32_t>(span.before));
    PutWord(&request, static_cast<uint32_t>(words));
    for (size_t i = 0; i < words; ++i) PutWord(&request, buffer[i]);
    const auto *block_bytes = reinterpret_cast<const unsigned char *>(block);
    // The block goes as raw memory, so the server must know the layout of SampleBlock.
    request.insert(request.end(), block_bytes, block_bytes + sizeof(SampleBlock));
    std::vector<unsigned char> reply(4 + 4 * words);
    // The caller's buffer is written only after the complete reply is in, so a broken call leaves
    // the frame as it was.
    if (!Send(request.data(), request.size()) || !Receive(reply.data(), reply.size())) return 0;
    for (size_t i = 0; i < words; ++i) buffer[i] = GetWord(&reply[4 + 4 * i]);
    return static_cast<int32_t>(GetWord(reply.data()));
}

bool PipedEntries::Finish(std::string *error) {
    // This has to precede the wait, or the server would go on waiting for requests and neither
    // side would end.
    CloseFd(&to_server_);  // end of input: the server leaves its loop
    if (pid_ > 0) {
        const host::SpawnResult r = host::WaitSpawned(pid_, from_server_, server_errors_);
        from_server_ = server_errors_ = pid_ = -1;
        // A failed call outranks the exit status, which is often just its result.
        if (error_.empty() && r.status != 0)
            error_ = r.signal != 0 ? "the server was killed by signal " + std::to_string(r.signal)
                                   : "the server ended with status " + std::to_string(r.status);
        std::string said = r.err;
        while (!said.empty() && said.back() == '\n') said.pop_back();
        if (!error_.empty() && !said.empty()) error_ += " (it said: " + said + ")";
    }
    *error = error_;
    return error_.empty();
}

}  // namespace corvantile::check
