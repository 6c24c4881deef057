// Frames drawn in order on one thread and handed to a pool of threads for the slow part (PNG
// encoding): each frame is copied into one of a fixed number of slots, so however far the
// drawing runs ahead, memory stays bounded.
#ifndef CORVANTILE_HOST_FRAME_POOL_H
#define CORVANTILE_HOST_FRAME_POOL_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvantile::host {

// The work done for one frame on a pool thread: `pixels` holds the frame's `count` words and
// stays valid until the job returns. False with a one-line reason stops the pool.
using FrameJob = std::function<bool(const uint32_t *pixels, int64_t index, std::string *error)>;

// The cores this process may run on (its CPU affinity), at least 1.
int AvailableCores();

class FramePool {
  public:
    // `threads` workers (at least 1) and `slots` frames held at once (at least `threads`),
    // each `count` words.
    FramePool(size_t count, int threads, int slots, FrameJob job);
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;
    ~FramePool() { Abort(); }

    // Copies the frame into a free slot, waiting for one, and queues it. False, without
    // queueing, once any job has failed: the first failure's reason.
    bool Submit(const uint32_t *pixels, int64_t index, std::string *error);
    // Waits until every queued frame is done and stops the threads. False with the first
    // failure's reason when a job failed.
    bool Finish(std::string *error);
    // Drops the frames not yet started, waits for the running ones and stops the threads.
    void Abort();

  private:
    struct Slot {
        std::vector<uint32_t> pixels;
        int64_t index = 0;
    };
    void Work();
    void Stop();

    const size_t count_;
    FrameJob job_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_ready_;  // a queued slot, or stop
    std::condition_variable slot_free_;   // a free slot, a failure, or an idle pool
    std::deque<Slot *> queued_;
    std::vector<Slot *> free_;
    int busy_ = 0;       // jobs running
    bool stop_ = false;  // threads leave once the queue is empty (or at once on abort)
    bool failed_ = false;
    std::string failure_;
};

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_FRAME_POOL_H
