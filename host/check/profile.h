// What a module is held to beyond the interface itself. The plain-interface profile asks only
// what any host needs (prepare and render set, nothing outside the frame written); Corvantile's
// profile adds its record table, its writable margin and the frames it is known to draw.
#ifndef CORVANTILE_HOST_CHECK_PROFILE_H
#define CORVANTILE_HOST_CHECK_PROFILE_H

#include <cstdint>
#include <string>

namespace corvantile::host::check {

// The record's words a profile fixes.
struct RecordTable {
    uint32_t version;
    const char *name;
    uint32_t request_mask;
};

// One pixel of a known frame: everything else stays zero.
struct KnownPixel {
    int32_t x, y;
    uint32_t value;
};

// A frame the module draws from zeros after prepare, with every other pixel left at zero.
struct KnownFrame {
    int32_t width, height, pitch;
    int block;  // a BlockKind (battery.h)
    KnownPixel only_pixel;
};

struct Profile {
    const char *name;  // the --expect value
    // Pixels at each edge of the frame the module leaves alone: the writable area is columns
    // margin .. width-margin-1 of rows margin .. height-margin-1.
    int32_t margin;
    const RecordTable *record;  // null: any version, name and mask
    // One acknowledging entry in all three auxiliary slots, returning 1 whatever it is passed;
    // two null reserved words; prepare, render and it three distinct functions.
    bool acknowledging_aux;
    // render before prepare changes nothing (the module has no colours yet).
    bool blank_before_prepare;
    const KnownFrame *known_frames;
    int known_frame_count;
};

const Profile &CorvantileProfile();
const Profile &PlainProfile();
// By --expect value; null when there is none of that name.
const Profile *FindProfile(const std::string &name);
// "Corvantile.so", "dir/Corvantile.svp": the Corvantile profile; anything else the plain one.
const Profile &ProfileForFile(const std::string &path);

// Human text of the writable area, for messages: "only columns 3 to width-4 ... may change".
std::string WritableRule(const Profile &profile);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_PROFILE_H
