/*
 * Runs a job on copies of submitted frames, on several threads. Slots go from free_ to queued_, to
 * a worker and back; mutex_ guards the lists, while the pixels are touched only by the slot's
 * current holder. Submit blocks when no slot is free, which bounds the memory. The first failure
 * is kept and ends the work; Finish drains the queue, Abort drops it.
 */
#include "host/render/frame_pool.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

namespace corvantile::host {

// Counts the cores this process may run on, which can be fewer than the machine has.
// hardware_concurrency may say 0, hence the floor of 1.
int AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

FramePool::FramePool(size_t count, int threads, int slots, FrameJob job)
    : count_(count), job_(std::move(job)) {
    threads = std::max(1, threads);
    // At least one slot for each thread. free_ and queued_ point into slots_, so it must not be
    // resized after this.
    slots_.resize(static_cast<size_t>(std::max(slots, threads)));
    for (Slot &s : slots_) {
        s.pixels.resize(count);
        free_.push_back(&s);
    }
    threads_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

bool FramePool::Submit(const uint32_t *pixels, int64_t index, std::string *error) {
    Slot *slot = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        slot_free_.wait(lock, [this] { return failed_ || !free_.empty(); });
        if (failed_) {
            *error = failure_;
            return false;
        }
        slot = free_.back();
        free_.pop_back();
    }
    // The copy runs outside the lock: the drawing thread owns the slot until it is queued.
    std::memcpy(slot->pixels.data(), pixels, count_ * sizeof *pixels);
    slot->index = index;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) {  // a job failed while the frame was copied
            free_.push_back(slot);
            *error = failure_;
            return false;
        }
        queued_.push_back(slot);
    }
    work_ready_.notify_one();
    return true;
}

void FramePool::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stop_ || !queued_.empty(); });
        if (queued_.empty()) return;  // stopped, and nothing left to do
        Slot *slot = queued_.front();
        queued_.pop_front();
        ++busy_;
        lock.unlock();
        std::string why;
        const bool ok = job_(slot->pixels.data(), slot->index, &why);
        lock.lock();
        --busy_;
        // Only the first reason is kept; jobs already running on other threads still finish.
        if (!ok && !failed_) {
            failed_ = true;
            failure_ = why;
            // Nothing queued will be wanted now.
            for (Slot *s : queued_) free_.push_back(s);
            queued_.clear();
        }
        free_.push_back(slot);
        // Wakes all waiters, since a failure concerns each of them, not just one.
        slot_free_.notify_all();
    }
}

void FramePool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
}

// A job can fail after the last Submit returned true, so this result has to be checked too.
bool FramePool::Finish(std::string *error) {
    Stop();  // the threads drain the queue before they leave
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) {
        *error = failure_;
        return false;
    }
    return true;
}

// The queue is emptied before Stop, or the threads would work through it. Jobs already running are
// waited for.
void FramePool::Abort() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Slot *s : queued_) free_.push_back(s);
        queued_.clear();
    }
    Stop();
}

}  // namespace corvantile::host
