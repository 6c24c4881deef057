#include "host/check/profile.h"

#include <algorithm>
#include <cctype>

#include "host/check/battery.h"

namespace corvantile::host::check {

namespace {

const RecordTable kCorvantileRecord = {0, "Corvantile", 7};

// An all-zero block draws one point per channel at the centre: the OR of both ramps, white.
const KnownFrame kCorvantileFrames[] = {
    {100, 80, 100, kZeroBlock, {50, 40, 0x00FFFFFFu}},
};

const Profile kCorvantile = {
    "corvantile",
    3,
    &kCorvantileRecord,
    true,
    true,
    kCorvantileFrames,
    sizeof kCorvantileFrames / sizeof kCorvantileFrames[0],
};

const Profile kPlain = {"any", 0, nullptr, false, false, nullptr, 0};

}  // namespace

const Profile &CorvantileProfile() {
    return kCorvantile;
}

const Profile &PlainProfile() {
    return kPlain;
}

const Profile *FindProfile(const std::string &name) {
    for (const Profile *p : {&kCorvantile, &kPlain})
        if (name == p->name) return p;
    return nullptr;
}

const Profile &ProfileForFile(const std::string &path) {
    std::string base = path.substr(path.find_last_of("/\\") + 1);
    const size_t dot = base.find('.');
    if (dot != std::string::npos) base.resize(dot);
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string record_name = kCorvantileRecord.name;
    std::transform(record_name.begin(), record_name.end(), record_name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return base == record_name ? kCorvantile : kPlain;
}

std::string WritableRule(const Profile &profile) {
    if (profile.margin == 0) return "only the frame's own pixels may change";
    const std::string m = std::to_string(profile.margin);
    const std::string edge = std::to_string(profile.margin + 1);
    return "only columns " + m + " to width-" + edge + " of rows " + m + " to height-" + edge +
           " may change";
}

}  // namespace corvantile::host::check
