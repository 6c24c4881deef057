/* Compiled as C11 with -pedantic: the contract header must stay usable from C hosts. */
#include "corvantile/module_abi.h"

static int Check(const ModuleRecord *record) {
    return CorvantileCheckRecord(record) == CORVANTILE_RECORD_USABLE;
}
int CorvantileHeaderCheck(void) { return Check(QueryModule()); }
