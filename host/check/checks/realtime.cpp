// realtime: render makes no heap, file, lock or sleep call.
#include <vector>

#include "host/check/battery.h"
#include "host/check/check.h"
#include "host/check/module_under_test.h"
#include "host/check/platform/platform.h"

namespace corvantile::host::check {

namespace {

// Counts the calls render makes to functions unfit for a real-time thread and fails on the first
// render that makes one. CheckRealtime sets up the counter on the loaded library and has it test
// itself, then renders several shapes with each block. Counting is on only around the render
// itself, and DescribeCalls turns what was counted into the failure message.
std::string DescribeCalls(const std::vector<CountedCall> &calls) {
    unsigned long total = 0;
    std::string list;
    for (const CountedCall &call : calls) {
        total += call.count;
        if (!list.empty()) list += ", ";
        list += Format("%s %lu (%s)", call.name.c_str(), call.count, call.category.c_str());
    }
    return Format("render made %lu call%s a real-time thread must not make: ", total,
                  total == 1 ? "" : "s") +
           list;
}

}  // namespace

void CheckRealtime(const CheckContext &context, Reporter &reporter) {
    Module module;
    if (!OpenModule(context, reporter, OpenStage::kEntries, &module)) return;
    std::string method, error;
    reporter.Case("setting up the call counter");
    if (!PrepareCallCounting(module.library, &method, &error)) return reporter.Fail(error);
    // An empty list proves something only if the counter can see calls at all.
    if (!CallCounterSelfTest(&error)) return reporter.Fail(error);
    reporter.Case("prepare");
    // Prepare runs before counting starts, so it may allocate or open files without failing the
    // check.
    module.prepare();
    const FrameShape shapes[] = {{0, 0, 0},       {7, 7, 7},        {100, 80, 100},
                                 {320, 240, 333}, {640, 480, -640}, {1920, 1080, 1920}};
    SampleBlock blocks[kSeededBlockKinds];
    for (int kind = 0; kind < kSeededBlockKinds; ++kind)
        FillSeededBlock(kind, context.seed, &blocks[kind]);
    int renders = 0;
    for (const FrameShape &shape : shapes) {
        // The frame is built outside the counted span, because its own allocation must not be
        // charged to render.
        Frame frame(shape.width, shape.height, shape.pitch);
        for (int kind = 0; kind < kSeededBlockKinds; ++kind) {
            reporter.Case(Geometry(shape.width, shape.height, shape.pitch) + " block " +
                          kSeededBlockNames[kind]);
            // The case text is put together before this line for the same reason: building strings
            // can allocate.
            BeginCountingCalls();
            // The return value is left unchecked, as this check judges only the calls made.
            module.render(frame.Row0(), shape.width, shape.height, shape.pitch, &blocks[kind]);
            const std::vector<CountedCall> calls = EndCountingCalls();
            ++renders;
            if (!calls.empty()) return reporter.Fail(DescribeCalls(calls));
        }
    }
    CloseModule(&module);
    reporter.Pass(Format("no heap, file, lock or sleep call in %d render calls (%s)", renders,
                         method.c_str()));
}

}  // namespace corvantile::host::check
