// The pool that encodes frames on several threads: every frame reaches a job once, with its own
// pixels whatever the drawing thread does to its buffer afterwards; no more frames are held
// than it has slots; the first failure stops it and is reported.
#include "host/render/frame_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hostkit = corvantile::host;

namespace {

constexpr size_t kWords = 1000;

TEST(FramePool, EveryFrameOnceWithItsOwnPixels) {
    std::mutex mutex;
    std::set<int64_t> seen;
    std::atomic<int> wrong{0};
    hostkit::FramePool pool(kWords, 4, 6, [&](const uint32_t *p, int64_t index, std::string *) {
        for (size_t i = 0; i < kWords; ++i)
            if (p[i] != static_cast<uint32_t>(index * 7919 + i)) ++wrong;
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(seen.insert(index).second) << "frame " << index << " twice";
        return true;
    });
    std::vector<uint32_t> frame(kWords);
    std::string error;
    for (int64_t k = 0; k < 200; ++k) {
        for (size_t i = 0; i < kWords; ++i) frame[i] = static_cast<uint32_t>(k * 7919 + i);
        ASSERT_TRUE(pool.Submit(frame.data(), k, &error)) << error;
    }
    ASSERT_TRUE(pool.Finish(&error)) << error;
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(FramePool, HoldsNoMoreFramesThanItsSlots) {
    std::atomic<bool> release{false};
    std::atomic<int> running{0};
    hostkit::FramePool pool(kWords, 2, 3, [&](const uint32_t *, int64_t, std::string *) {
        ++running;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    std::vector<uint32_t> frame(kWords, 0u);
    std::atomic<int> submitted{0};
    std::thread drawer([&] {
        std::string error;
        for (int64_t k = 0; k < 5; ++k)
            if (pool.Submit(frame.data(), k, &error)) ++submitted;
    });
    // Two frames in the jobs, one queued: the fourth waits for a slot.
    while (running < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(submitted.load(), 3);
    release = true;
    drawer.join();
    EXPECT_EQ(submitted.load(), 5);
    std::string error;
    EXPECT_TRUE(pool.Finish(&error)) << error;
}

// The jobs after the failing one wait until the drawing thread has been told of the failure, so
// that however the threads are scheduled, what runs after it is only what had started: one job
// a thread, none of the frames queued then.
TEST(FramePool, FirstFailureStopsTheDrawingAndIsReported) {
    constexpr int kThreads = 3;
    std::atomic<bool> told{false};
    std::atomic<int64_t> latest{-1};  // the last frame a job started
    hostkit::FramePool pool(
        kWords, kThreads, 6, [&](const uint32_t *, int64_t index, std::string *error) {
            int64_t seen = latest.load();
            while (index > seen && !latest.compare_exchange_weak(seen, index)) {
            }
            if (index == 10) {
                *error = "cannot write frame-000011.png: No space left on device";
                return false;
            }
            while (index > 10 && !told) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        });
    std::vector<uint32_t> frame(kWords, 0u);
    std::string error;
    int64_t k = 0;
    while (k < 1000 && pool.Submit(frame.data(), k, &error)) ++k;
    told = true;
    EXPECT_LT(k, 1000);
    EXPECT_EQ(error, "cannot write frame-000011.png: No space left on device");
    std::string finish;
    EXPECT_FALSE(pool.Finish(&finish));
    EXPECT_EQ(finish, error);
    // The frames after a failure are not encoded for nothing: the queued ones were dropped.
    EXPECT_LE(latest.load(), 10 + kThreads - 1);
}

TEST(FramePool, AbortDropsWhatIsQueued) {
    std::atomic<int> done{0};
    std::atomic<bool> release{false};
    hostkit::FramePool pool(kWords, 1, 4, [&](const uint32_t *, int64_t, std::string *) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
        return true;
    });
    std::vector<uint32_t> frame(kWords, 0u);
    std::string error;
    for (int64_t k = 0; k < 4; ++k) ASSERT_TRUE(pool.Submit(frame.data(), k, &error));
    std::thread stop([&] { pool.Abort(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    stop.join();
    EXPECT_LE(done.load(), 1);  // the one running finishes; the three queued never start
}

}  // namespace
