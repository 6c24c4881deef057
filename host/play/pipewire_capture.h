// play's capture straight from a PipeWire daemon: a stream of its own, linked by play itself to
// what --capture names (no autoconnect, no session manager needed), following the graph as it
// changes: the default output moving, an application opening streams, the captured node going
// and coming back, the daemon restarting. The frames arrive in a FrameRing as interleaved
// float, two channels at the graph's rate, behind the same CaptureDevice the SDL path gives.
//
// The daemon's work runs on a PipeWire thread loop; the ring's only writer is the stream's
// process callback (or, while the daemon is away, the loop's timer writing silence, so that the
// picture fades instead of freezing).
#ifndef CORVANTILE_HOST_PLAY_PIPEWIRE_CAPTURE_H
#define CORVANTILE_HOST_PLAY_PIPEWIRE_CAPTURE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/play/play_backend.h"

namespace corvantile::host::play {

struct PipeWireSetup {
    std::string device;  // --capture's value: "", "system", "app:NAME", a node's name
    bool wait = false;   // --wait: a name that matches nothing is waited for
    FILE *messages = stderr;
};

// The capture's latency as the daemon gives it, for --stats.
struct CaptureLatency {
    int rate = 0;
    int64_t quantum = 0;   // frames of the graph's last cycle
    int64_t delay = 0;     // the stream's delay (pw_stream_get_time), in frames
    int64_t buffered = 0;  // frames held in the stream's converter
};

class PipeWireCapture {
  public:
    PipeWireCapture();
    ~PipeWireCapture();
    PipeWireCapture(const PipeWireCapture &) = delete;
    PipeWireCapture &operator=(const PipeWireCapture &) = delete;

    // Connects to the daemon and reads its graph. False when none answers (or PipeWire cannot
    // start here), with a one-line reason naming PipeWire.
    bool Connect(std::string *error);
    // What can be captured, one a line: the name to pass, then what it is.
    void PrintChoices(FILE *out);
    // --list-devices: the sinks, then the same lines as PrintChoices.
    void PrintDevices(FILE *out);
    // Creates the stream and links it to the setup's target. A target that matches nothing
    // fails with the close names, unless waiting.
    bool Open(const PipeWireSetup &setup, std::string *error);

    // The stream as play's session reads it; valid while this object lives.
    CaptureDevice device() const;
    CaptureLatency latency() const;
    int64_t overruns() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The line --stats prints for a PipeWire capture.
std::string DescribeCaptureLatency(const CaptureLatency &latency);

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_PIPEWIRE_CAPTURE_H
