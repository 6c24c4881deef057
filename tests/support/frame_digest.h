// Frames drawn through a module's record, each reduced to one digest. The sample blocks and
// frame geometries are a fixed list built with integer arithmetic only, so every platform hands
// the module the same bytes, and the digests of two builds of the module (the Windows DLL under
// Wine, the native Linux module) can be compared line by line.
#ifndef CORVANTILE_TESTS_FRAME_DIGEST_H
#define CORVANTILE_TESTS_FRAME_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"

namespace corvantile::check {

// How a checker reaches the module's entries: always through the record, each checker its own
// way (a plain call, or a call with a chosen stack alignment and floating-point state).
struct EntryCalls {
    std::function<uint32_t()> prepare;
    std::function<int32_t(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                          const SampleBlock *block)>
        render;
};

// One line of the digest list: what one entry call returned and did to its frame.
struct Observation {
    std::string name;      // "prepare", "<block>/<geometry>", ...; no white space
    uint32_t result = 0;   // the entry's return value
    uint32_t changed = 0;  // words of the buffer the call changed
    uint64_t digest = 0;   // FNV-1a 64 over the whole buffer, guard words and row padding included
};

struct DigestRun {
    std::vector<Observation> observations;
    // Rules every module of the interface keeps, whatever another build draws: a result of 1,
    // nothing written outside columns 3..width-4 of rows 3..height-4, bits only ever added,
    // nothing drawn before the ramps are prepared, a second identical call changes nothing.
    std::vector<std::string> problems;
};

// The frame geometries every block of the list is drawn on: top-down and bottom-up (negative
// pitch), with row padding, and too small to draw on.
struct Geometry {
    const char *name;
    int32_t width, height, pitch;
};
const Geometry *CatalogueGeometries(size_t *count);

// Draws the whole fixed list on a freshly loaded module (its ramps still zero): a few frames
// before PrepareModule, PrepareModule twice, then every sample block on every geometry.
DigestRun DigestFrames(const EntryCalls &calls);

// FNV-1a, 64 bits: only a fingerprint of a frame, compared between builds.
uint64_t Fnv1a64(const void *data, size_t size);

// One observation a line: "name result changed digest", result and digest in hexadecimal.
std::string FormatObservations(const std::vector<Observation> &list);
// Reads what FormatObservations wrote; blank lines and lines starting with '#' are skipped.
bool ParseObservations(const std::string &text, std::vector<Observation> *list,
                       std::string *error);
// Describes every difference between two lists (missing, extra or differing lines), the first
// `limit` of them in full.
std::vector<std::string> CompareObservations(const std::vector<Observation> &expected,
                                             const std::vector<Observation> &actual,
                                             size_t limit = 8);

}  // namespace corvantile::check

#endif  // CORVANTILE_TESTS_FRAME_DIGEST_H
