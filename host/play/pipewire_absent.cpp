// play built without libpipewire: no daemon ever answers, and what only PipeWire does says why.
#include "host/play/pipewire_capture.h"

namespace corvantile::host::play {

struct PipeWireCapture::State {};

PipeWireCapture::PipeWireCapture() = default;
PipeWireCapture::~PipeWireCapture() = default;

bool PipeWireCapture::Connect(std::string *error) {
    *error = "this corvantile-host was built without PipeWire (libpipewire-0.3-dev)";
    return false;
}

void PipeWireCapture::PrintChoices(FILE * /*out*/) {}
void PipeWireCapture::PrintDevices(FILE * /*out*/) {}

bool PipeWireCapture::Open(const PipeWireSetup & /*setup*/, std::string *error) {
    *error = "this corvantile-host was built without PipeWire (libpipewire-0.3-dev)";
    return false;
}

CaptureDevice PipeWireCapture::device() const {
    return {};
}
CaptureLatency PipeWireCapture::latency() const {
    return {};
}
int64_t PipeWireCapture::overruns() const {
    return 0;
}

std::string DescribeCaptureLatency(const CaptureLatency & /*latency*/) {
    return "";
}

}  // namespace corvantile::host::play
