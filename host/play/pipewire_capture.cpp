/*
 * Puts the public capture calls on top of a State that holds the thread loop, the context, the
 * graph and the ring. Connect starts the loop's thread and has to succeed before the printing
 * calls or Open, which read the graph under the loop's lock. Open resolves the target, sizes the
 * ring and starts the stream. After that device(), latency() and overruns() read State without the
 * lock.
 */
#include "host/play/pipewire_capture.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/play/pipewire_state.h"

namespace corvantile::host::play {

PipeWireCapture::PipeWireCapture() : state_(std::make_unique<State>()) {}

// The stream and the timer go under the lock because the loop's thread may be running their
// callbacks. The lock is released before the stop, which waits for that thread to end. The context
// was made on the loop, so it is destroyed before it.
PipeWireCapture::~PipeWireCapture() {
    State &s = *state_;
    if (s.loop == nullptr) return;
    pw_thread_loop_lock(s.loop);
    s.Disconnect();
    if (s.retry != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(s.loop), s.retry);
    pw_thread_loop_unlock(s.loop);
    pw_thread_loop_stop(s.loop);
    if (s.context != nullptr) pw_context_destroy(s.context);
    pw_thread_loop_destroy(s.loop);
    pw_deinit();
}

// Builds the loop, the context and the thread in that order. A failure part way returns at once
// and leaves what was made to the destructor.
bool PipeWireCapture::Connect(std::string *error) {
    State &s = *state_;
    pw_init(nullptr, nullptr);
    s.loop = pw_thread_loop_new("corvantile-capture", nullptr);
    if (s.loop == nullptr) {
        *error = "cannot start PipeWire's loop";
        return false;
    }
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (s.context == nullptr) {
        *error = std::string("cannot start PipeWire: ") + std::strerror(errno) +
                 " (its client configuration, client.conf, may be missing)";
        return false;
    }
    if (pw_thread_loop_start(s.loop) < 0) {
        *error = "cannot start PipeWire's loop thread";
        return false;
    }
    pw_thread_loop_lock(s.loop);
    // The thread is already running, so the timer is added with the lock held.
    s.retry = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), State::OnRetry, &s);
    std::string why;
    const bool ok = s.ConnectCore(&why);
    if (!ok) s.Disconnect();
    pw_thread_loop_unlock(s.loop);
    if (!ok) {
        *error = "no PipeWire daemon answers";
        // ConnectCore hands back text, not a code, so the comparison is by message. These three
        // errors only say that no daemon is there, which the line already tells; another reason is
        // added in brackets.
        if (why != std::strerror(EHOSTDOWN) && why != std::strerror(ENOENT) &&
            why != std::strerror(ECONNREFUSED))
            *error += " (" + why + ")";
    }
    return ok;
}

// The list is built under the lock and printed after it is released, so slow output does not hold
// up the loop's thread.
void PipeWireCapture::PrintChoices(FILE *out) {
    State &s = *state_;
    pw_thread_loop_lock(s.loop);
    const std::vector<CaptureChoice> choices = ListCaptureChoices(s.graph, s.OwnNode());
    pw_thread_loop_unlock(s.loop);
    size_t width = 0;
    for (const CaptureChoice &c : choices) width = std::max(width, c.name.size());
    for (const CaptureChoice &c : choices)
        std::fprintf(out, "%-*s  %s\n", static_cast<int>(width), c.name.c_str(), c.what.c_str());
}

void PipeWireCapture::PrintDevices(FILE *out) {
    State &s = *state_;
    std::fprintf(out, "sound server: PipeWire (capture from it directly)\nplayback devices:\n");
    pw_thread_loop_lock(s.loop);
    for (const auto &[id, n] : s.graph.nodes)
        if (n.media_class == "Audio/Sink")
            std::fprintf(out, "  %s  %s\n", n.name.c_str(), n.description.c_str());
    pw_thread_loop_unlock(s.loop);
    std::fprintf(out, "capture devices (--capture NAME):\n");
    // The capture lines exactly as --capture list prints them, indented.
    char *text = nullptr;
    size_t size = 0;
    FILE *lines = open_memstream(&text, &size);
    if (lines == nullptr) return;
    PrintChoices(lines);
    // The text is complete only once the stream is closed; it then belongs to this function, which
    // frees it.
    std::fclose(lines);
    for (const char *line = text; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        const size_t n = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        std::fprintf(out, "  %.*s\n", static_cast<int>(n), line);
        // Steps over the newline if there was one; otherwise it lands on the terminator and the
        // loop ends.
        line += n + (end != nullptr ? 1 : 0);
    }
    std::free(text);
}

bool PipeWireCapture::Open(const PipeWireSetup &setup, std::string *error) {
    State &s = *state_;
    s.setup = setup;
    s.target = ParseCaptureTarget(setup.device);
    pw_thread_loop_lock(s.loop);
    bool ok = true;
    // No stream of ours exists yet, so own is 0 and no node is left out.
    if (TargetNodes(s.graph, s.target, 0).empty()) {
        if (!setup.wait) {
            const std::vector<CaptureChoice> choices = ListCaptureChoices(s.graph, 0);
            std::string what = "PipeWire has no " + DescribeTarget(s.target);
            if (s.target.kind == CaptureTarget::Kind::kSystem && s.graph.default_sink.empty())
                what = "PipeWire names no default output (its \"default\" metadata is empty)";
            if (s.target.kind == CaptureTarget::Kind::kDefaultInput &&
                s.graph.default_source.empty())
                what = "PipeWire names no default input (its \"default\" metadata is empty)";
            std::string close;
            if (!s.target.name.empty())
                for (const std::string &n : CloseNames(choices, setup.device))
                    close += (close.empty() ? "" : ", ") + n;
            *error = what + (close.empty() ? "" : "; close: " + close) +
                     " (--capture list shows what there is; --wait waits for it)";
            ok = false;
        } else {
            s.Say("waiting for " + DescribeTarget(s.target) + " to appear in PipeWire");
        }
    }
    // Two seconds of sound, 96000 frames at 48000 Hz. The ring must be sized before StartStream,
    // because resetting it is not allowed once the stream's callback may write.
    s.ring.Reset(kChannels, 2 * static_cast<int64_t>(s.rate));
    if (ok) ok = s.StartStream(error);
    s.name = setup.device.empty() ? "default input" : setup.device;
    pw_thread_loop_unlock(s.loop);
    return ok;
}

// The ring pointer and look_back both reach into State, so neither may outlive this object. buffer
// is the quantum at the time of the call, while look_back ignores its argument and loads the
// current delay and buffered frames each time.
CaptureDevice PipeWireCapture::device() const {
    State *s = state_.get();
    CaptureDevice d;
    d.ring = &s->ring;
    d.rate = s->rate;
    d.channels = kChannels;
    d.buffer = s->quantum.load();
    d.name = s->name;
    d.look_back = [s](int64_t) { return s->delay.load() + s->buffered.load(); };
    return d;
}

// The values are loaded one by one, so they may come from different cycles.
CaptureLatency PipeWireCapture::latency() const {
    return CaptureLatency{state_->rate, state_->quantum.load(), state_->delay.load(),
                          state_->buffered.load()};
}

int64_t PipeWireCapture::overruns() const {
    return state_->overruns.load();
}

std::string DescribeCaptureLatency(const CaptureLatency &l) {
    const auto ms = [&](int64_t frames) {
        char text[32];
        // 1024 frames at 48000 Hz print as "21.3 ms"; a rate of 0 prints 0.0 instead of dividing
        // by it.
        std::snprintf(text, sizeof text, "%.1f ms", l.rate > 0 ? 1000.0 * frames / l.rate : 0.0);
        return std::string(text);
    };
    return "capture latency " + ms(l.quantum + l.delay + l.buffered) + " (PipeWire: quantum " +
           std::to_string(l.quantum) + " frames at " + std::to_string(l.rate) + " Hz, " +
           ms(l.quantum) + "; stream delay " + std::to_string(l.delay) + " frames, " + ms(l.delay) +
           "; buffered " + std::to_string(l.buffered) + " frames)";
}

}  // namespace corvantile::host::play
