// Linux: threads, the clock and the process's resources from /proc/self.
#include <dirent.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "host/check/platform/platform.h"

namespace corvantile::host::check {

// ---- threads, clocks, resources ----

namespace {
// pthread_create hands over a single pointer, so the function and its argument travel together.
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
    // Sized before the first thread starts and never resized, because each thread reads its entry
    // through a pointer. The joins below keep the entries alive until the threads are done.
    std::vector<ThreadStart> starts(static_cast<size_t>(count));
    std::vector<bool> started(static_cast<size_t>(count), false);
    for (int i = 0; i < count; ++i) {
        starts[i] = ThreadStart{body, args[i]};
        started[i] = pthread_create(&threads[i], nullptr, ThreadMain, &starts[i]) == 0;
        if (!started[i]) body(args[i]);  // no thread to be had: run it here rather than lose it
    }
    // Entries whose body ran inline have no thread handle to join.
    for (int i = 0; i < count; ++i)
        if (started[i]) pthread_join(threads[i], nullptr);
}

double NowSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock has an arbitrary origin, so only differences between two readings mean
    // anything.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void SleepMilliseconds(int ms) {
    // 1500 ms becomes 1 s and 500000000 ns, which keeps the nanoseconds below the limit of one
    // second.
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left back into wait, so the retry sleeps only the
    // remainder.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool ReadProcessResources(ProcessResources *out, std::string *error) {
    FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long long size = 0, resident = 0;
    // Both fields are in pages; the first is read only to reach the second.
    const bool ok = statm != nullptr && std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
    // Closed before the descriptors are listed, so it is not counted among them.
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
    // Skips the "." and ".." entries.
    while (dirent *entry = readdir(fds))
        if (entry->d_name[0] != '.') ++count;
    closedir(fds);
    out->resident_bytes = resident * PageSize();
    out->open_files = count - 1;  // the listing's own descriptor
    return true;
}

const char *OpenFilesWord() {
    return "open files";
}

}  // namespace corvantile::host::check
