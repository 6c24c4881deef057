// behaviour: known frames, and frames that repeat: a second call, a second prepare, a second load.
#include <vector>

#include "host/check/battery.h"
#include "host/check/check.h"
#include "host/check/module_under_test.h"
#include "host/check/platform/platform.h"

namespace corvantile::host::check {

namespace {

struct Scene {
    FrameShape shape;
    int block;
};

}  // namespace

// Runs in a fixed order, because each stage relies on the module state left by the one before:
// freshly loaded, prepared once, prepared twice, then loaded again. The frames kept from the first
// prepare are the reference for the later stages. The first mismatch fails the check and ends it,
// and Pass is reached only after every stage the profile asks for.
void CheckBehaviour(const CheckContext &context, Reporter &reporter) {
    Module module;
    if (!OpenModule(context, reporter, OpenStage::kEntries, &module)) return;
    // The shapes cover a pitch equal to the width, a pitch with a gap (203 wide, 211 apart, so 8
    // unused words between rows) and a negative pitch, where rows run towards lower addresses.
    const Scene scenes[] = {{{256, 200, 256}, kSmoothBlock},
                            {{256, 200, 256}, kNoiseBlock},
                            {{203, 157, 211}, kNoiseBlock},
                            {{160, 120, -160}, kSmoothBlock},
                            {{97, 61, 97}, kZeroBlock}};
    const int scene_count = static_cast<int>(sizeof scenes / sizeof scenes[0]);
    // Indexed by block kind, so a scene's or known frame's block number picks its samples
    // directly. They are filled once from the seed, and every stage draws from the same input.
    SampleBlock blocks[kSeededBlockKinds];
    for (int kind = 0; kind < kSeededBlockKinds; ++kind)
        FillSeededBlock(kind, context.seed, &blocks[kind]);
    auto name = [&scenes](int i) {
        return Geometry(scenes[i].shape.width, scenes[i].shape.height, scenes[i].shape.pitch) +
               " block " + kSeededBlockNames[scenes[i].block];
    };
    // Captures the module by reference, so after the reopening below the same lambda calls the
    // newly loaded one. It draws onto whatever the frame already holds and clears nothing.
    auto render = [&](int i, Frame &frame) {
        return module.render(frame.Row0(), frame.width, frame.height, frame.pitch,
                             &blocks[scenes[i].block]);
    };
    auto blank = [&scenes](int i) {
        return Frame(scenes[i].shape.width, scenes[i].shape.height, scenes[i].shape.pitch);
    };
    const Profile &profile = *context.profile;
    int32_t x = 0, y = 0;

    // This has to come before the first prepare call, since it is about a module that has just
    // been loaded.
    if (profile.blank_before_prepare) {
        for (int i = 0; i < scene_count; ++i) {
            reporter.Case("render before prepare, " + name(i));
            Frame frame = blank(i);
            // A pattern instead of zeros, so that a render writing black pixels shows up as a
            // change too.
            for (size_t k = 0; k < frame.memory.size(); ++k) frame.memory[k] = DenseCanaryWord(k);
            Frame before = frame;
            render(i, frame);
            if (FirstDifference(before, frame, &x, &y))
                return reporter.Fail(
                    Format("render before prepare changed column %d of row %d "
                           "(0x%08x to 0x%08x); it has no colours yet",
                           x, y, before.At(x, y), frame.At(x, y)));
        }
    }

    reporter.Case("prepare");
    module.prepare();
    // Known frames depend on the profile alone and are drawn onto zeros, so the outcome can be
    // stated pixel by pixel. A count of zero skips this stage.
    for (int k = 0; k < profile.known_frame_count; ++k) {
        const KnownFrame &known = profile.known_frames[k];
        const KnownPixel &only = known.only_pixel;
        const std::string shape = Geometry(known.width, known.height, known.pitch) + " block " +
                                  kSeededBlockNames[known.block];
        reporter.Case(shape + ", after prepare");
        Frame frame(known.width, known.height, known.pitch);
        module.render(frame.Row0(), known.width, known.height, known.pitch, &blocks[known.block]);
        for (int32_t row = 0; row < known.height; ++row)
            for (int32_t column = 0; column < known.width; ++column) {
                // Exactly one pixel may differ from zero. With only at column 3, row 2, the pixel
                // at (3, 2) must equal only.value, while (2, 2) and (3, 1) must still be 0.
                const uint32_t want = column == only.x && row == only.y ? only.value : 0u;
                if (frame.At(column, row) != want)
                    return reporter.Fail(
                        Format("%s on a frame of zeros set column %d of row %d to 0x%08x; only "
                               "column %d of row %d should change, to 0x%08x",
                               shape.c_str(), column, row, frame.At(column, row), only.x, only.y,
                               only.value));
            }
    }

    // Kept to the end of the check: the frames own their memory, so they remain valid after the
    // module that drew them is closed.
    std::vector<Frame> first;
    for (int i = 0; i < scene_count; ++i) {
        reporter.Case("first render, " + name(i));
        first.push_back(blank(i));
        render(i, first.back());
        reporter.Case("second identical render, " + name(i));
        // The copy already holds the drawn picture, so this render lands on top of its own result.
        // A module that adds to or blends with existing pixels would change it here, even if it
        // draws the same thing onto a blank frame each time.
        Frame again = first.back();
        render(i, again);
        if (FirstDifference(first.back(), again, &x, &y))
            return reporter.Fail(
                Format("a second identical render changed column %d of row %d "
                       "from 0x%08x to 0x%08x",
                       x, y, first.back().At(x, y), again.At(x, y)));
    }

    reporter.Case("prepare called a second time");
    // No reload in between, so tables or colours that prepare builds up instead of setting afresh
    // would show as different frames.
    module.prepare();
    for (int i = 0; i < scene_count; ++i) {
        reporter.Case("render after the second prepare, " + name(i));
        // Starts from zeros as the reference did, so any difference comes from the module's state
        // and not from the frame's earlier contents.
        Frame frame = blank(i);
        render(i, frame);
        if (FirstDifference(first[i], frame, &x, &y))
            return reporter.Fail(
                Format("after a second prepare, column %d of row %d is 0x%08x "
                       "where the first gave 0x%08x",
                       x, y, frame.At(x, y), first[i].At(x, y)));
    }

    // Runs only for profiles that expect the auxiliary entries to answer. Each must be non-null
    // and return 1 both with and without arguments.
    if (profile.acknowledging_aux) {
        const ModuleRecord &r = *module.record;
        const AuxEntry aux[3] = {r.aux_entry_1, r.aux_entry_2, r.aux_entry_3};
        using AuxWithArguments = int32_t(CORVANTILE_ABI *)(int32_t, void *, int32_t);
        for (int i = 0; i < 3; ++i) {
            if (aux[i] == nullptr) return reporter.Fail(Format("aux_entry_%d is null", i + 1));
            reporter.Case(Format("aux_entry_%d called with no arguments and with three", i + 1));
            const int32_t bare = aux[i]();
            // Going through void (*)(void), the generic function pointer type, keeps compilers
            // from warning about a cast between mismatched signatures.
            const auto with =
                reinterpret_cast<AuxWithArguments>(reinterpret_cast<void (*)(void)>(aux[i]));
            const int32_t given = with(-1, &blocks[0], 12345);
            if (bare != 1 || given != 1)
                return reporter.Fail(
                    Format("aux_entry_%d returned %d and %d, expected 1", i + 1, bare, given));
        }
    }

    // Closed before it is opened again, so that the second load does not simply share the first
    // one's live handle and state.
    CloseModule(&module);
    if (!OpenModule(context, reporter, OpenStage::kEntries, &module, " a second time")) return;
    module.prepare();
    // Same scenes and blocks as the reference, so a picture that depends on leftover or
    // uninitialised state, or on where the module was loaded, differs here.
    for (int i = 0; i < scene_count; ++i) {
        reporter.Case("second load, " + name(i));
        Frame frame = blank(i);
        render(i, frame);
        if (FirstDifference(first[i], frame, &x, &y))
            return reporter.Fail(
                Format("a second load gave 0x%08x at column %d of row %d where "
                       "the first gave 0x%08x",
                       frame.At(x, y), x, y, first[i].At(x, y)));
    }
    CloseModule(&module);
    // The optional phrases follow the profile's flags, so the verdict mentions only the stages
    // that ran.
    reporter.Pass(
        Format("%sa second identical call changed nothing; prepare twice and a second "
               "load gave identical frames (%d scenes)%s",
               profile.blank_before_prepare ? "render before prepare changed nothing; " : "",
               scene_count, profile.acknowledging_aux ? "; the auxiliary entries return 1" : ""));
}

}  // namespace corvantile::host::check
