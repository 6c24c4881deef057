// load-unload: a thousand cycles leave resident memory and open files where they were.
#include "host/check/battery.h"
#include "host/check/check.h"
#include "host/check/module_under_test.h"
#include "host/check/platform/platform.h"

namespace corvantile::host::check {

namespace {

constexpr int kCycles = 1000;
constexpr int kWarmupCycles = 50;
// Allocator and loader bookkeeping move the resident size by a few pages; a leak of even 1 KiB
// per cycle is 950 KiB over the measured cycles. A sanitizer's runtime keeps some 5 KiB of its
// own per load that it never returns, so sanitized builds only catch larger leaks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANTILE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define CORVANTILE_SANITIZED 1
#endif
#endif
#if defined(CORVANTILE_SANITIZED)
constexpr uint64_t kResidentSlack = 32 * 1024 * 1024;
#else
constexpr uint64_t kResidentSlack = 512 * 1024;
#endif

}  // namespace

void CheckLoadUnload(const CheckContext &context, Reporter &reporter) {
    Frame frame(64, 48, 64);
    SampleBlock block;
    FillSeededBlock(kNoiseBlock, context.seed, &block);
    ProcessResources before, after;
    std::string error;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        if (cycle == kWarmupCycles + 1 && !ReadProcessResources(&before, &error))
            return reporter.Fail(error);
        Module module;
        if (!OpenModule(context, reporter, OpenStage::kEntries, &module,
                        Format(", cycle %d of %d", cycle, kCycles)))
            return;
        module.prepare();
        module.render(frame.Row0(), frame.width, frame.height, frame.pitch, &block);
        CloseModule(&module);
    }
    if (!ReadProcessResources(&after, &error)) return reporter.Fail(error);
    const auto kib = [](uint64_t bytes) { return static_cast<unsigned long long>(bytes / 1024); };
    const int measured = kCycles - kWarmupCycles;
    if (after.resident_bytes > before.resident_bytes + kResidentSlack)
        return reporter.Fail(
            Format("resident memory grew by %llu KiB over %d load/unload cycles "
                   "(%llu KiB after cycle %d, %llu KiB after cycle %d)",
                   kib(after.resident_bytes - before.resident_bytes), measured,
                   kib(before.resident_bytes), kWarmupCycles, kib(after.resident_bytes), kCycles));
    if (after.open_files > before.open_files)
        return reporter.Fail(Format("%s grew from %lld to %lld over %d load/unload cycles",
                                    OpenFilesWord(), static_cast<long long>(before.open_files),
                                    static_cast<long long>(after.open_files), measured));
    const long long delta = static_cast<long long>(after.resident_bytes / 1024) -
                            static_cast<long long>(before.resident_bytes / 1024);
    reporter.Pass(
        Format("%d cycles of load, QueryModule, prepare, render, unload; resident memory "
               "%llu KiB after cycle %d, %llu KiB after cycle %d (%+lld KiB); %s %lld, "
               "then %lld",
               kCycles, kib(before.resident_bytes), kWarmupCycles, kib(after.resident_bytes),
               kCycles, delta, OpenFilesWord(), static_cast<long long>(before.open_files),
               static_cast<long long>(after.open_files)));
}

}  // namespace corvantile::host::check
