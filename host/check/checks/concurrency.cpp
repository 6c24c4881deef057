// concurrency: eight threads rendering at once give the frames one thread gives.
#include <atomic>
#include <vector>

#include "host/check/battery.h"
#include "host/check/check.h"
#include "host/check/module_under_test.h"
#include "host/check/platform/platform.h"

namespace corvantile::host::check {

namespace {

// Compares frames drawn by threads running at once with frames the same module drew alone.
// CheckConcurrency prepares the module once, draws a reference per thread, one after another, and
// only then hands each thread its own ThreadWork. RenderAlongside waits until the other threads
// have arrived, renders repeatedly and stops at its first wrong render, leaving the evidence in
// its ThreadWork and frame. The results are read after RunThreads.
constexpr int kThreads = 8;
constexpr int kRendersPerThread = 100;

// CheckConcurrency fills one of these per thread. The frames belong to its vectors and must
// outlive the threads; the block is held by value, and only the ready counter is shared between
// threads.
struct ThreadWork {
    RenderEntry render = nullptr;
    SampleBlock block;
    Frame *reference = nullptr;
    Frame *frame = nullptr;
    std::atomic<int> *ready = nullptr;
    int bad_render = -1;  // the first render that went wrong, or -1
    // The coordinates mean something only if bad_render is set and result is 1, since otherwise no
    // difference was located.
    int32_t result = 1, x = 0, y = 0;
};

void RenderAlongside(void *argument) {
    auto *work = static_cast<ThreadWork *>(argument);
    // All eight start together, so the renders overlap.
    work->ready->fetch_add(1);
    // This spins until kThreads workers have counted themselves in, so starting fewer would leave
    // it waiting forever.
    while (work->ready->load() < kThreads) {
    }
    Frame &frame = *work->frame;
    for (int k = 0; k < kRendersPerThread; ++k) {
        // Without clearing, a render that drew nothing would pass on the pixels of the one before.
        frame.Clear();
        work->result =
            work->render(frame.Row0(), frame.width, frame.height, frame.pitch, &work->block);
        if (work->result != 1 || FirstDifference(*work->reference, frame, &work->x, &work->y)) {
            // Returning at once keeps the faulty pixels in the frame, where CheckConcurrency reads
            // them for its message.
            work->bad_render = k;
            return;
        }
    }
}

}  // namespace

void CheckConcurrency(const CheckContext &context, Reporter &reporter) {
    Module module;
    if (!OpenModule(context, reporter, OpenStage::kEntries, &module)) return;
    reporter.Case("prepare");
    module.prepare();
    std::vector<ThreadWork> work(kThreads);
    std::vector<Frame> references, frames;
    // Reserving up front keeps emplace_back from moving frames that are already built.
    references.reserve(kThreads);
    frames.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // Different sizes, pitches and blocks per thread, so shared scratch state shows.
        const int32_t w = 300 + 16 * i, h = 200 + 8 * i;
        // Thread 0 gets 300x200 with pitch 300 and thread 7 gets 412x256 with pitch -419.
        const int32_t pitch = (i & 1) != 0 ? -(w + i) : w + i;
        FillSeededBlock((i & 1) != 0 ? kSmoothBlock : kNoiseBlock,
                        context.seed + static_cast<uint64_t>(i), &work[i].block);
        references.emplace_back(w, h, pitch);
        frames.emplace_back(w, h, pitch);
        reporter.Case("one thread, " + Geometry(w, h, pitch));
        const int32_t result = module.render(references[i].Row0(), w, h, pitch, &work[i].block);
        if (result != 1) return reporter.Fail(Format("render returned %d, expected 1", result));
    }
    std::atomic<int> ready{0};
    void *arguments[kThreads];
    // Addresses are taken in a second loop, once both vectors have their final contents.
    for (int i = 0; i < kThreads; ++i) {
        work[i].render = module.render;
        work[i].reference = &references[i];
        work[i].frame = &frames[i];
        work[i].ready = &ready;
        arguments[i] = &work[i];
    }
    reporter.Case(
        Format("%d threads rendering at once, %d renders each", kThreads, kRendersPerThread));
    RunThreads(kThreads, RenderAlongside, arguments);
    for (int i = 0; i < kThreads; ++i) {
        const ThreadWork &w = work[i];
        // Threads are examined by index, so the one reported need not be the one that failed first
        // in time.
        if (w.bad_render < 0) continue;
        const std::string shape = Geometry(frames[i].width, frames[i].height, frames[i].pitch);
        if (w.result != 1)
            return reporter.Fail(Format("thread %d, render %d (%s): render returned %d, expected 1",
                                        i + 1, w.bad_render + 1, shape.c_str(), w.result));
        return reporter.Fail(
            Format("thread %d, render %d (%s): 0x%08x at column %d of row %d, "
                   "where one thread alone gave 0x%08x",
                   i + 1, w.bad_render + 1, shape.c_str(), frames[i].At(w.x, w.y), w.x, w.y,
                   references[i].At(w.x, w.y)));
    }
    CloseModule(&module);
    reporter.Pass(
        Format("%d threads rendering at once into separate frames, %d renders each, "
               "gave the frames one thread gives",
               kThreads, kRendersPerThread));
}

}  // namespace corvantile::host::check
