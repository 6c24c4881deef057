// stack: a player may call render on a thread with a small stack (audio and render threads
// often get far less than the 1 MiB Windows gives by default). The entries run on a thread with
// 64 KiB of stack and a guard below it; a module that needs more faults on the guard, which
// fails the check. The stack below the caller is painted before each call, so the deepest byte
// the entry wrote tells how much it used.
#include <cstring>
#include <string>

#include "host/check/battery.h"
#include "host/check/check.h"
#include "host/check/module_under_test.h"
#include "host/check/platform/platform.h"

#if defined(_WIN32)
#include <malloc.h>
#else
#include <alloca.h>
#endif

#if defined(__clang__) || defined(__GNUC__)
#define CORVANTILE_RAW_STACK __attribute__((noinline, no_sanitize_address))
#else
#define CORVANTILE_RAW_STACK
#endif

namespace corvantile::host::check {

namespace {

constexpr size_t kStackLimit = 64u << 10;
// What is painted below the caller: the limit less what the validator's own frames above it
// and the thread's start may take.
constexpr size_t kPainted = 48u << 10;
constexpr unsigned char kPaint = 0xC5;

// Paints kPainted bytes of the stack just below the caller's frame; returns their lowest byte.
CORVANTILE_RAW_STACK uintptr_t PaintBelow() {
    auto *area = static_cast<unsigned char *>(alloca(kPainted));
    std::memset(area, kPaint, kPainted);
    asm volatile("" : : "r"(area) : "memory");
    // An address, not a pointer to use: the bytes are below the stack pointer once this returns.
    return reinterpret_cast<uintptr_t>(area);  // NOLINT(clang-analyzer-core.StackAddressEscape)
}

// The lowest byte above low that is no longer paint; low + kPainted when all are.
CORVANTILE_RAW_STACK const unsigned char *DeepestWrite(const unsigned char *low) {
    const volatile unsigned char *p = low;
    size_t i = 0;
    while (i < kPainted && p[i] == kPaint) ++i;
    return low + i;
}

struct StackWork {
    const CheckContext *context = nullptr;
    Reporter *reporter = nullptr;
    Module module;
    SmallStack stack;
    size_t deepest = 0;  // bytes below the caller's frame the entries wrote, at most
    std::string deepest_call;
    bool all_painted_used = false;
    int calls = 0;
};

// Measures one call: paint, call, see how far down the paint is gone.
template <typename Call>
CORVANTILE_RAW_STACK void Measure(StackWork &work, const std::string &what, Call call) {
    work.reporter->Case(what + " on a thread with a 64 KiB stack");
    const auto *low = reinterpret_cast<const unsigned char *>(PaintBelow());
    const auto *top = low + kPainted;
    call();
    const unsigned char *deepest = DeepestWrite(low);
    const size_t used = static_cast<size_t>(top - deepest);
    ++work.calls;
    if (used > work.deepest) {
        work.deepest = used;
        work.deepest_call = what;
        work.all_painted_used = deepest == low;
    }
}

void OnSmallStack(void *argument) {
    auto &work = *static_cast<StackWork *>(argument);
    const CheckContext &context = *work.context;
    Reporter &reporter = *work.reporter;
    if (work.stack.guard_begin != nullptr) {
        const FaultZone zone = {work.stack.guard_begin, work.stack.guard_end,
                                "the guard below the 64 KiB stack"};
        SetFaultZones(&zone, 1);
    }
    ModuleRecord *record = nullptr;
    Measure(work, "QueryModule", [&] { record = work.module.query(); });
    if (record == nullptr || record->prepare == nullptr || record->render == nullptr)
        return reporter.Skip("the record has no prepare or no render entry (see the record check)");
    Measure(work, "prepare", [&] { record->prepare(); });
    const FrameShape shapes[] = {{1920, 1080, 1920}, {320, 240, -333}, {7, 7, 7}};
    for (const FrameShape &shape : shapes) {
        Frame frame(shape.width, shape.height, shape.pitch);
        for (int kind : {kSmoothBlock, kNoiseBlock, kAlternatingBlock}) {
            SampleBlock block;
            FillSeededBlock(kind, context.seed, &block);
            const RenderEntry render = record->render;
            Measure(work,
                    "render " + Geometry(shape.width, shape.height, shape.pitch) + " block " +
                        kSeededBlockNames[kind],
                    [&] { render(frame.Row0(), shape.width, shape.height, shape.pitch, &block); });
        }
    }
    if (context.profile->acknowledging_aux && record->aux_entry_1 != nullptr) {
        const AuxEntry aux = record->aux_entry_1;
        Measure(work, "aux_entry_1", [&] { aux(); });
    }
    SetFaultZones(nullptr, 0);
}

}  // namespace

void CheckStack(const CheckContext &context, Reporter &reporter) {
    StackWork work;
    work.context = &context;
    work.reporter = &reporter;
    // Opened here: only the entries run on the small stack, not the system's loader.
    if (!OpenModule(context, reporter, OpenStage::kExport, &work.module)) return;
    std::string error;
    if (!RunOnSmallStack(kStackLimit, OnSmallStack, &work, &work.stack, &error))
        return reporter.Fail(error);
    CloseModule(&work.module);
    if (reporter.Decided()) return;
    // Where the platform's guard did not stop it (a sanitizer's runtime may move the thread's
    // stack), the paint still tells: an entry that wrote into the lowest page of it needs more
    // than can be shown to fit.
    if (work.deepest > kPainted - 4096)
        return reporter.Fail(
            Format("%s used at least %lu bytes of stack, more than fits in the "
                   "64 KiB a drawing entry may count on",
                   work.deepest_call.c_str(), static_cast<unsigned long>(work.deepest)));
    reporter.Value("stack_bytes", static_cast<double>(work.deepest));
    reporter.Pass(Format(
        "%d entry calls on a thread with a 64 KiB stack; the deepest, %s, used "
        "%s%lu bytes",
        work.calls, work.deepest_call.c_str(), work.all_painted_used ? "at least " : "about ",
        static_cast<unsigned long>(work.deepest)));
}

}  // namespace corvantile::host::check
