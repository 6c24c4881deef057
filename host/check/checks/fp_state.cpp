// fp-state: every entry leaves the floating-point control state as it found it. A module that
// turns on flush-to-zero or changes the rounding mode and leaves it so corrupts the arithmetic
// of the host that called it.
#include <string>
#include <vector>

#include "host/check/battery.h"
#include "host/check/check.h"
#include "host/check/module_under_test.h"
#include "host/check/platform/fp_control.h"

namespace corvantile::host::check {

namespace {

// Calls call() in start state `state`; on a change reports the failure and returns false.
// The host's own state is put back either way.
template <typename Call>
bool LeavesFpState(Reporter &reporter, const std::string &what, int state, Call call) {
    reporter.Case(what + ", called in " + FpStartStateName(state));
    const FpControl host = ReadFpControl();
    const FpControl start = FpStartState(state);
    WriteFpControl(start);
    call();
    const FpControl after = ReadFpControl();
    WriteFpControl(host);
    if (after == start) return true;
    reporter.Fail(what + " changed the floating-point control state it was called in (" +
                  FpStartStateName(state) + "): " + DescribeFpChange(start, after) +
                  "; every entry must leave it as it found it");
    return false;
}

}  // namespace

void CheckFpState(const CheckContext &context, Reporter &reporter) {
    const Profile &profile = *context.profile;
    const FrameShape shapes[] = {{100, 80, 100}, {203, 157, -211}, {7, 7, 7}};
    SampleBlock blocks[kSeededBlockKinds];
    for (int kind = 0; kind < kSeededBlockKinds; ++kind)
        FillSeededBlock(kind, context.seed, &blocks[kind]);
    int calls = 0;
    for (int state = 0; state < kFpStartStates; ++state) {
        // A fresh load for each state, so that an entry's first call is made in both.
        Module module;
        if (!OpenModule(context, reporter, OpenStage::kExport, &module)) return;
        ModuleRecord *record = nullptr;
        if (!LeavesFpState(reporter, "QueryModule", state, [&] { record = module.query(); }))
            return;
        ++calls;
        if (record == nullptr || record->prepare == nullptr || record->render == nullptr)
            return reporter.Skip(
                "the record has no prepare or no render entry (see the record "
                "check)");
        const RenderEntry render = record->render;
        auto render_all = [&](const char *when) {
            for (const FrameShape &shape : shapes) {
                Frame frame(shape.width, shape.height, shape.pitch);
                for (int kind = 0; kind < kSeededBlockKinds; ++kind) {
                    const std::string what = std::string("render ") + when + " on " +
                                             Geometry(shape.width, shape.height, shape.pitch) +
                                             " block " + kSeededBlockNames[kind];
                    if (!LeavesFpState(reporter, what, state, [&] {
                            render(frame.Row0(), shape.width, shape.height, shape.pitch,
                                   &blocks[kind]);
                        }))
                        return false;
                    ++calls;
                }
            }
            return true;
        };
        if (profile.blank_before_prepare && !render_all("before prepare")) return;
        if (!LeavesFpState(reporter, "prepare", state, [&] { record->prepare(); })) return;
        ++calls;
        if (!render_all("after prepare")) return;
        if (profile.acknowledging_aux) {
            const AuxEntry aux[3] = {record->aux_entry_1, record->aux_entry_2, record->aux_entry_3};
            for (int i = 0; i < 3; ++i) {
                if (aux[i] == nullptr) continue;  // the record check reports it
                if (!LeavesFpState(reporter, Format("aux_entry_%d", i + 1), state,
                                   [&] { aux[i](); }))
                    return;
                ++calls;
            }
        }
        CloseModule(&module);
    }
    reporter.Pass(
        Format("%d entry calls, each in %d floating-point states (%s and %s), left "
               "the state as they found it",
               calls / kFpStartStates, kFpStartStates, FpStartStateName(0), FpStartStateName(1)));
}

}  // namespace corvantile::host::check
