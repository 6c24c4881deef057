// Linux: counting the calls render makes, through the functions the program interposes
// itself (interpose_linux.c).
#include <cstdlib>

#include "host/check/platform/platform.h"
#include "host/check/platform/posix/interpose.h"

namespace corvantile::host::check {

// ---- counting the calls render makes ----

bool PrepareCallCounting(void *, std::string *method, std::string *error) {
    // Zero, or a value other than 1 and 2, fails here and leaves *method unset.
    const int active = CorvantileInterposeActive();
    if (active != 1 && active != 2) {
        *error = "this program has no call counter";
        return false;
    }
    *method = std::to_string(CorvantileCountedKinds()) +
              " heap, file, lock and sleep functions interposed by the host";
    if (active == 2) *method += ", the heap through the sanitizer's allocator hooks";
    return true;
}

bool CallCounterSelfTest(std::string *error) {
    // Through a pointer the compiler cannot see through: it may not drop the pair.
    void *(*volatile allocate)(size_t) = std::malloc;
    void (*volatile release)(void *) = std::free;
    // Only the allocate and release pair runs between begin and end, so a heap count seen here
    // comes from it.
    BeginCountingCalls();
    release(allocate(16));
    const std::vector<CountedCall> calls = EndCountingCalls();
    bool saw_allocate = false, saw_release = false;
    for (const CountedCall &call : calls) {
        // Accepts a heap function other than free, because the name reported for an allocation
        // depends on how the heap is counted.
        if (call.category == "heap" && call.name != "free") saw_allocate = true;
        if (call.name == "free") saw_release = true;
    }
    if (!saw_allocate || !saw_release) {
        *error = "the call counter did not see a malloc and free made to test it";
        return false;
    }
    return true;
}

void BeginCountingCalls() {
    CorvantileCountBegin();
}

std::vector<CountedCall> EndCountingCalls() {
    // Counting stops before the vector is built: push_back allocates in this same thread and would
    // otherwise show up among the calls made by render.
    CorvantileCountEnd();
    std::vector<CountedCall> calls;
    for (int kind = 0; kind < CorvantileCountedKinds(); ++kind) {
        const unsigned long n = CorvantileCountOf(kind);
        // Kinds that were not called are left out, so an empty result means that no counted
        // function was called between begin and end.
        if (n > 0)
            calls.push_back(
                CountedCall{CorvantileCountedName(kind), CorvantileCountedCategory(kind), n});
    }
    return calls;
}

}  // namespace corvantile::host::check
