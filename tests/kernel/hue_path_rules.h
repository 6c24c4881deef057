// The hue path BlendColors takes for each diff = hA - hB, as tabulated for the wrap flag set
// and clear, for the tests and the fuzzer to hold BlendColors against.
#ifndef CORVANTILE_TESTS_HUE_PATH_RULES_H
#define CORVANTILE_TESTS_HUE_PATH_RULES_H

namespace corvantile::rules {

enum class Path { kDirect, kDown, kUp };

inline Path HuePath(int diff, bool wrap) {
    if (wrap) {
        if (diff <= -254) return Path::kUp;
        if (diff <= -127) return Path::kDirect;
        if (diff <= -2) return Path::kUp;
        if (diff <= 0) return Path::kDirect;
        if (diff <= 125) return Path::kDown;
        if (diff <= 127) return Path::kDirect;
        return Path::kDown;
    }
    if (diff <= -127) return Path::kUp;
    if (diff <= -1) return Path::kDirect;
    if (diff == 0) return Path::kUp;
    if (diff <= 127) return Path::kDirect;
    return Path::kDown;
}

}  // namespace corvantile::rules

#endif  // CORVANTILE_TESTS_HUE_PATH_RULES_H
