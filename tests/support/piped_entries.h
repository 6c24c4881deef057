// A module's entries carried out by another process over pipes: frame_digests --via runs the
// WebAssembly module under node this way (tests/web/entry-server.mjs has the protocol), so the
// wasm build draws the very frames of the fixed list that the native build draws.
#ifndef CORVANTILE_TESTS_SUPPORT_PIPED_ENTRIES_H
#define CORVANTILE_TESTS_SUPPORT_PIPED_ENTRIES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"

namespace corvantile::check {

class PipedEntries {
  public:
    PipedEntries() = default;
    PipedEntries(const PipedEntries &) = delete;
    PipedEntries &operator=(const PipedEntries &) = delete;
    ~PipedEntries();

    // Starts the server (argv[0] a path) with its standard input and output on pipes.
    bool Start(const std::vector<std::string> &argv, std::string *error);

    // The entries, as DigestFrames calls them on GuardedFrames: render sends the whole buffer
    // around the frame (GuardedSpan) and copies back what the module left in it. After a broken
    // pipe they do nothing and return 0; Finish reports it.
    uint32_t Prepare();
    int32_t Render(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                   const SampleBlock *block);

    // Closes the pipes and waits for the server: false with a one-line reason (and what the
    // server said on standard error) when a call failed or the server did not end with status 0.
    bool Finish(std::string *error);

  private:
    bool Send(const void *data, size_t size);
    bool Receive(void *data, size_t size);
    void Fail(const std::string &why);

    int pid_ = -1;
    int to_server_ = -1;
    int from_server_ = -1;
    int server_errors_ = -1;
    std::string error_;
};

}  // namespace corvantile::check

#endif  // CORVANTILE_TESTS_SUPPORT_PIPED_ENTRIES_H
