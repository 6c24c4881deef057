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

// Corvantile leaves 3 pixels at each edge: its trace is drawn only strictly inside them.
constexpr int32_t kCorvantileMargin = 3;

// Built field by field, so each value stands beside its name.
constexpr Profile MakeCorvantileProfile() {
    Profile p{};
    p.name = "corvantile";
    p.margin = kCorvantileMargin;
    p.record = &kCorvantileRecord;
    p.acknowledging_aux = true;
    p.blank_before_prepare = true;
    p.known_frames = kCorvantileFrames;
    p.known_frame_count = sizeof kCorvantileFrames / sizeof kCorvantileFrames[0];
    return p;
}

// The interface alone: any record, every pixel of the frame writable, no known frames.
constexpr Profile MakePlainProfile() {
    Profile p{};
    p.name = "any";
    p.margin = 0;
    p.record = nullptr;
    p.acknowledging_aux = false;
    p.blank_before_prepare = false;
    p.known_frames = nullptr;
    p.known_frame_count = 0;
    return p;
}

constexpr Profile kCorvantile = MakeCorvantileProfile();
constexpr Profile kPlain = MakePlainProfile();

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
