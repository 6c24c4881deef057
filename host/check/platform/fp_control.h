// The floating-point control state a module must leave as it found it: on x86 the SSE control
// and status register (MXCSR: rounding, flush-to-zero, denormals-are-zero, exception masks) and
// the x87 control word (precision, rounding, exception masks); elsewhere the rounding mode.
#ifndef CORVANTILE_HOST_CHECK_PLATFORM_FP_CONTROL_H
#define CORVANTILE_HOST_CHECK_PLATFORM_FP_CONTROL_H

#include <cstdint>
#include <string>

namespace corvantile::host::check {

struct FpControl {
    uint32_t mxcsr = 0;  // without the six sticky exception flags, which an entry may raise
    uint16_t x87 = 0;
    int rounding = 0;  // fegetround() where there is neither
};

bool operator==(const FpControl &a, const FpControl &b);
inline bool operator!=(const FpControl &a, const FpControl &b) {
    return !(a == b);
}

FpControl ReadFpControl();
void WriteFpControl(const FpControl &control);

// The states an entry is called in: the system's default, then one a host may well set (round
// down, flush-to-zero and denormals-are-zero, 53-bit x87 precision rounding up).
inline constexpr int kFpStartStates = 2;
FpControl FpStartState(int index);
const char *FpStartStateName(int index);

// What differs, e.g. "MXCSR 0x1f80 became 0x9f80 (flush-to-zero turned on)".
std::string DescribeFpChange(const FpControl &before, const FpControl &after);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_PLATFORM_FP_CONTROL_H
