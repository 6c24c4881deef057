// What every check of `corvantile-host check` is written against: the context it runs in (the
// module, the profile it is held to, the seed) and the Reporter it speaks through. A check runs
// on its own in a child process; it reports the case it is on (so a crash or a hang can be
// placed), values worth recording, then one verdict.
#ifndef CORVANTILE_HOST_CHECK_CHECK_H
#define CORVANTILE_HOST_CHECK_CHECK_H

#include <cstdint>
#include <string>

#include "host/check/profile.h"

namespace corvantile::host::check {

struct CheckContext {
    std::string module;                // path as given
    const Profile *profile = nullptr;  // what the module is held to
    uint64_t seed = 0;                 // drives every random choice
};

// The child's side of the line protocol (protocol.h); the first verdict wins.
class Reporter {
  public:
    void Case(const std::string &text);
    void Value(const std::string &key, double value);
    void Pass(const std::string &detail);
    void Fail(const std::string &reason);
    void Skip(const std::string &reason);
    bool Decided() const { return decided_; }

  private:
    bool decided_ = false;
};

using CheckFunction = void (*)(const CheckContext &context, Reporter &reporter);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_CHECK_H
