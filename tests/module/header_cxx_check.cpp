// Compiled as C++ with -pedantic: the interface header must serve C++ hosts as it is.
#include "corvantile/module_abi.h"

static_assert(sizeof(SampleBlock) == CORVANTILE_BLOCK_SIZE, "one block");
int CorvantileHeaderCxxCheck() {
    return CorvantileCheckRecord(QueryModule()) == CORVANTILE_RECORD_USABLE;
}
