// calling (32-bit x86): hosts built by other compilers call the entries with the stack aligned
// to 4 bytes only and expect to remove the arguments themselves (the caller-cleans convention).
// Each entry is called by hand at every 4-byte alignment of the stack pointer; it must leave the
// stack pointer where the caller's arguments are still its own, return what it returns at the
// usual alignment and draw the same frames.
#if defined(__i386__)

#include <cstdint>
#include <string>
#include <vector>

#include "host/check/battery.h"
#include "host/check/check.h"
#include "host/check/module_under_test.h"
#include "host/check/platform/call_x86.h"

namespace corvantile::host::check {

namespace {

// Calls the module's entries through CallByHand, with their arguments flattened to 32-bit words,
// and checks what each call did to the stack pointer. CheckCalling first proves the probe on a
// callee known to pop its argument, then opens the module and runs QueryModule and prepare at the
// four offsets before any render. Each render scene is drawn once by an ordinary call, and the
// hand-made calls must match its result and pixels. Auxiliary entries follow if the profile has
// them. Call does the stack test for each module entry, and the first failure ends the check.
uint32_t Word(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// A template because the entries have different function types, while CallByHand takes a plain
// address.
template <typename Entry>
const void *Address(Entry entry) {
    return reinterpret_cast<const void *>(entry);
}

// A callee that removes its own argument, to prove the probe sees one.
int32_t __attribute__((stdcall, noinline)) RemovesItsArgument(int32_t) {
    // The value is not looked at. What counts is that a stdcall function pops its 4-byte argument
    // as it returns.
    return 1;
}

// One call at an alignment; on a stack left wrong reports the failure and returns false.
bool Call(Reporter &reporter, const std::string &what, const void *entry,
          const std::vector<uint32_t> &args, uint32_t offset, uint32_t *result) {
    reporter.Case(what + Format(" with the stack at %u mod 16", offset));
    const HandCall call =
        CallByHand(entry, args.data(), static_cast<uint32_t>(args.size()), offset);
    *result = call.result;
    // Removed counts the bytes the callee popped, so a render built as stdcall would show 20 for
    // its five words. The result is stored before this test, but callers use it only after true.
    if (call.removed == 0) return true;
    reporter.Fail(
        Format("%s called with %u argument words moved the stack pointer by %d "
               "bytes itself; the caller removes the arguments (cdecl)",
               what.c_str(), static_cast<unsigned>(args.size()), call.removed));
    return false;
}

}  // namespace

void CheckCalling(const CheckContext &context, Reporter &reporter) {
    reporter.Case("the stack probe on a callee that removes its argument");
    const uint32_t seven = 7;
    // Without this step a probe that always answered 0 would let every entry pass.
    if (CallByHand(Address(&RemovesItsArgument), &seven, 1, 4).removed != 4)
        return reporter.Fail("the stack probe cannot see an entry that removes its arguments");

    Module module;
    if (!OpenModule(context, reporter, OpenStage::kEntries, &module)) return;
    uint32_t result = 0;
    for (uint32_t offset = 0; offset < 16; offset += 4) {
        if (!Call(reporter, "QueryModule", Address(module.query), {}, offset, &result)) return;
        // The record's address comes back as a plain word, so it is compared with the address held
        // in the module since it was opened.
        if (result != Word(module.record))
            return reporter.Fail(
                Format("QueryModule with the stack at %u mod 16 returned "
                       "another record",
                       offset));
        // Prepare runs four times in a row here, and its result word is ignored.
        if (!Call(reporter, "prepare", Address(module.prepare), {}, offset, &result)) return;
    }

    // The second shape has odd sides, 8 pixels of padding per row and a negative pitch, which
    // travels as the word 0xffffff2d for -211.
    const FrameShape shapes[] = {{256, 200, 256}, {203, 157, -211}};
    int renders = 0;
    for (const FrameShape &shape : shapes) {
        for (int kind : {kSmoothBlock, kNoiseBlock}) {
            SampleBlock block;
            FillSeededBlock(kind, context.seed, &block);
            const std::string scene = Geometry(shape.width, shape.height, shape.pitch) + " block " +
                                      kSeededBlockNames[kind];
            reporter.Case("render " + scene + " called as usual");
            Frame reference(shape.width, shape.height, shape.pitch);
            // The expected value is whatever the ordinary call returns, not a fixed 1, so this
            // check judges only the effect of the alignment.
            const int32_t usual =
                module.render(reference.Row0(), shape.width, shape.height, shape.pitch, &block);
            for (uint32_t offset = 0; offset < 16; offset += 4) {
                // A new frame for each call keeps pixels of an earlier render from hiding one that
                // this call failed to draw.
                Frame frame(shape.width, shape.height, shape.pitch);
                // The words stand in the order of render's parameters, as in the ordinary call
                // above. The block is the same object in both, so only the stack differs.
                const std::vector<uint32_t> args = {
                    Word(frame.Row0()), static_cast<uint32_t>(shape.width),
                    static_cast<uint32_t>(shape.height), static_cast<uint32_t>(shape.pitch),
                    Word(&block)};
                if (!Call(reporter, "render " + scene, Address(module.render), args, offset,
                          &result))
                    return;
                // Two shapes, two blocks and four offsets bring this to 16 when nothing fails.
                ++renders;
                if (static_cast<int32_t>(result) != usual)
                    return reporter.Fail(
                        Format("render %s with the stack at %u mod 16 returned "
                               "%d where the usual call returned %d",
                               scene.c_str(), offset, static_cast<int32_t>(result), usual));
                int32_t x = 0, y = 0;
                if (FirstDifference(reference, frame, &x, &y))
                    return reporter.Fail(
                        Format("render %s with the stack at %u mod 16 drew "
                               "0x%08x at column %d of row %d where the usual "
                               "call drew 0x%08x",
                               scene.c_str(), offset, frame.At(x, y), x, y, reference.At(x, y)));
            }
        }
    }

    int aux_calls = 0;
    if (context.profile->acknowledging_aux) {
        // Static storage gives the pointer argument an address that stays valid for the whole run
        // of the program.
        static int marker;
        const AuxEntry slots[3] = {module.record->aux_entry_1, module.record->aux_entry_2,
                                   module.record->aux_entry_3};
        // Lists of 0, 1 and 3 words go to the same entry. A caller-cleans entry pops nothing for
        // any of them, while one that pops a fixed amount is caught whatever that amount is.
        const std::vector<std::vector<uint32_t>> argument_lists = {
            {}, {static_cast<uint32_t>(-5)}, {Word(&marker), 9, 0x40040000u}};
        for (int s = 0; s < 3; ++s) {
            if (slots[s] == nullptr) continue;  // the record check reports it
            for (const std::vector<uint32_t> &args : argument_lists)
                for (uint32_t offset = 0; offset < 16; offset += 4) {
                    if (!Call(reporter, Format("aux_entry_%d", s + 1), Address(slots[s]), args,
                              offset, &result))
                        return;
                    ++aux_calls;
                    // With three non-null slots this loop makes 36 calls, and each has to
                    // acknowledge with 1 whatever arguments it got.
                    if (result != 1)
                        return reporter.Fail(
                            Format("aux_entry_%d with %u argument words "
                                   "returned %d, expected 1",
                                   s + 1, static_cast<unsigned>(args.size()),
                                   static_cast<int32_t>(result)));
                }
        }
    }
    CloseModule(&module);
    reporter.Pass(
        Format("QueryModule, prepare, %d renders%s at each stack alignment 0, 4, 8 "
               "and 12 mod 16: the caller removes the arguments, the same results "
               "and frames",
               renders, aux_calls > 0 ? Format(" and %d auxiliary calls", aux_calls).c_str() : ""));
}

}  // namespace corvantile::host::check

#endif
