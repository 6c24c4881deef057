#include "host/play/pipewire_capture.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "host/play/audio_queue.h"
#include "host/play/pipewire_graph.h"
#include "host/play/sdl_backend.h"

namespace corvantile::host::play {
namespace {

constexpr int kChannels = 2;
// While the daemon is away the loop tries again this often, writing silence meanwhile.
constexpr int64_t kRetryNs = 250000000;
constexpr int kRoundtripSeconds = 5;

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const char *Prop(const spa_dict *props, const char *key) {
    const char *v = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return v != nullptr ? v : "";
}

}  // namespace

struct PipeWireCapture::State {
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_registry *registry = nullptr;
    pw_metadata *metadata = nullptr;
    uint32_t metadata_id = SPA_ID_INVALID;
    pw_stream *stream = nullptr;
    spa_source *retry = nullptr;
    spa_hook core_listener{}, registry_listener{}, metadata_listener{}, stream_listener{};
    int pending_sync = -1;
    bool synced = false;
    bool connected = false;
    bool opened = false;

    PipeWireSetup setup;
    CaptureTarget target;
    Graph graph;
    std::map<std::pair<uint32_t, uint32_t>, pw_proxy *> links;
    bool had_target = false;
    bool gone_said = false;
    int64_t gone_since_ns = -1;  // the daemon away since; silence written up to then

    int rate = 48000;
    FrameRing ring;
    std::atomic<int64_t> overruns{0};
    std::atomic<int64_t> quantum{0};
    std::atomic<int64_t> delay{0};
    std::atomic<int64_t> buffered{0};
    std::string name;

    void Say(const std::string &line) const {
        std::fprintf(setup.messages, "corvantile-host play: %s\n", line.c_str());
        std::fflush(setup.messages);
    }

    // Waits, with the loop locked, until the daemon has answered everything asked so far. On the
    // loop's own thread (a reconnect) nothing waits: the answers come as events.
    bool Roundtrip() {
        if (pw_thread_loop_in_thread(loop)) return connected;
        synced = false;
        pending_sync = pw_core_sync(core, PW_ID_CORE, pending_sync);
        while (!synced && connected)
            if (pw_thread_loop_timed_wait(loop, kRoundtripSeconds) != 0) return false;
        return synced;
    }

    uint32_t OwnNode() const { return stream != nullptr ? pw_stream_get_node_id(stream) : 0; }

    void DropLinks() {
        for (auto &[ports, proxy] : links) pw_proxy_destroy(proxy);
        links.clear();
    }

    // Makes the links the graph calls for now and removes those it no longer does.
    void Relink() {
        if (!opened || stream == nullptr) return;
        const uint32_t own = OwnNode();
        std::pair<uint32_t, uint32_t> inputs{SPA_ID_INVALID, SPA_ID_INVALID};
        for (const auto &[id, p] : graph.ports) {
            if (p.node != own || p.output || own == SPA_ID_INVALID) continue;
            if (p.index == 0) inputs.first = id;
            if (p.index == 1) inputs.second = id;
        }
        const std::vector<uint32_t> nodes = TargetNodes(graph, target, own);
        if (!nodes.empty() && !had_target && gone_said) Say(DescribeTarget(target) + " is back");
        if (nodes.empty() && had_target && !gone_said) {
            Say(DescribeTarget(target) +
                " is gone; the picture fades until it comes back (q quits)");
            gone_said = true;
        }
        if (!nodes.empty()) gone_said = false;
        had_target = !nodes.empty();
        if (inputs.first == SPA_ID_INVALID || inputs.second == SPA_ID_INVALID) return;
        const auto wanted = PlanLinks(graph, nodes, inputs);
        const std::set<std::pair<uint32_t, uint32_t>> keep(wanted.begin(), wanted.end());
        for (auto it = links.begin(); it != links.end();) {
            if (keep.count(it->first) == 0) {
                pw_proxy_destroy(it->second);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto &ports : keep) {
            if (links.count(ports) != 0) continue;
            pw_properties *props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", graph.ports[ports.first].node);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", ports.first);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", own);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", ports.second);
            auto *proxy = static_cast<pw_proxy *>(pw_core_create_object(
                core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
            pw_properties_free(props);
            if (proxy != nullptr) links[ports] = proxy;
        }
    }

    // --- the daemon's events, on the loop's thread ---

    static void OnCoreInfo(void *data, const pw_core_info *info) {
        auto *s = static_cast<State *>(data);
        const char *rate = Prop(info->props, "default.clock.rate");
        if (*rate != '\0' && std::atoi(rate) > 0) s->rate = std::atoi(rate);
    }

    static void OnCoreDone(void *data, uint32_t id, int seq) {
        auto *s = static_cast<State *>(data);
        if (id == PW_ID_CORE && seq == s->pending_sync) {
            s->synced = true;
            pw_thread_loop_signal(s->loop, false);
        }
    }

    static void OnCoreError(void *data, uint32_t id, int /*seq*/, int res, const char *message) {
        auto *s = static_cast<State *>(data);
        if (id != PW_ID_CORE || res != -EPIPE) return;
        // The daemon went away: everything of it goes; the retry timer takes over.
        (void)message;
        s->connected = false;
        pw_thread_loop_signal(s->loop, false);
        if (s->opened) {
            s->Say("the PipeWire daemon went away; reconnecting (q quits)");
            s->gone_since_ns = MonotonicNs();
            timespec soon{0, 1};
            timespec every{0, static_cast<long>(kRetryNs)};
            pw_loop_update_timer(pw_thread_loop_get_loop(s->loop), s->retry, &soon, &every, false);
        }
    }

    static void OnGlobal(void *data, uint32_t id, uint32_t /*permissions*/, const char *type,
                         uint32_t /*version*/, const spa_dict *props) {
        auto *s = static_cast<State *>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            s->graph.nodes[id] =
                GraphNode{Prop(props, PW_KEY_NODE_NAME), Prop(props, PW_KEY_NODE_DESCRIPTION),
                          Prop(props, PW_KEY_MEDIA_CLASS), Prop(props, PW_KEY_APP_NAME),
                          Prop(props, PW_KEY_APP_PROCESS_BINARY)};
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
            GraphPort p;
            p.node = static_cast<uint32_t>(std::strtoul(Prop(props, PW_KEY_NODE_ID), nullptr, 10));
            p.output = std::strcmp(Prop(props, PW_KEY_PORT_DIRECTION), "out") == 0;
            p.monitor = std::strcmp(Prop(props, PW_KEY_PORT_MONITOR), "true") == 0;
            p.index = static_cast<uint32_t>(std::strtoul(Prop(props, PW_KEY_PORT_ID), nullptr, 10));
            s->graph.ports[id] = p;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 &&
                   std::strcmp(Prop(props, PW_KEY_METADATA_NAME), "default") == 0 &&
                   s->metadata == nullptr) {
            s->metadata = static_cast<pw_metadata *>(pw_registry_bind(
                s->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            s->metadata_id = id;
            static const pw_metadata_events events = {PW_VERSION_METADATA_EVENTS, OnProperty};
            if (s->metadata != nullptr)
                pw_metadata_add_listener(s->metadata, &s->metadata_listener, &events, s);
            return;
        } else {
            return;
        }
        s->Relink();
    }

    static void OnGlobalRemove(void *data, uint32_t id) {
        auto *s = static_cast<State *>(data);
        if (id != s->metadata_id && s->graph.nodes.count(id) == 0 && s->graph.ports.count(id) == 0)
            return;  // a client, a link, ...: nothing play captures from
        if (id == s->metadata_id) {
            spa_hook_remove(&s->metadata_listener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy *>(s->metadata));
            s->metadata = nullptr;
            s->metadata_id = SPA_ID_INVALID;
            s->graph.default_sink.clear();
            s->graph.default_source.clear();
        }
        s->graph.nodes.erase(id);
        s->graph.ports.erase(id);
        // A link whose port went has gone with it in the daemon.
        for (auto it = s->links.begin(); it != s->links.end();) {
            if (it->first.first == id || it->first.second == id) {
                pw_proxy_destroy(it->second);
                it = s->links.erase(it);
            } else {
                ++it;
            }
        }
        s->Relink();
    }

    static int OnProperty(void *data, uint32_t subject, const char *key, const char * /*type*/,
                          const char *value) {
        auto *s = static_cast<State *>(data);
        if (subject != PW_ID_CORE) return 0;
        if (key == nullptr) {
            s->graph.default_sink.clear();
            s->graph.default_source.clear();
        } else if (std::strcmp(key, "default.audio.sink") == 0) {
            s->graph.default_sink = DefaultNodeName(value);
        } else if (std::strcmp(key, "default.audio.source") == 0) {
            s->graph.default_source = DefaultNodeName(value);
        } else {
            return 0;
        }
        s->Relink();
        return 0;
    }

    static void OnStreamState(void *data, pw_stream_state /*old*/, pw_stream_state state,
                              const char * /*error*/) {
        // The node's id is known from the paused state on; its ports follow in the registry.
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
            static_cast<State *>(data)->Relink();
    }

    // The stream's thread: one graph cycle's frames into the ring.
    static void OnProcess(void *data) {
        auto *s = static_cast<State *>(data);
        pw_buffer *b = pw_stream_dequeue_buffer(s->stream);
        if (b == nullptr) return;
        const spa_data &d = b->buffer->datas[0];
        if (d.data != nullptr && d.chunk != nullptr) {
            const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
            const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
            const int64_t frames = size / (sizeof(float) * kChannels);
            const auto *samples =
                reinterpret_cast<const float *>(static_cast<const uint8_t *>(d.data) + offset);
            if (s->ring.Write(samples, frames) < frames) ++s->overruns;
            if (frames > 0) s->quantum.store(frames);
        }
        pw_time t{};
        if (pw_stream_get_time_n(s->stream, &t, sizeof t) == 0 && t.rate.denom != 0) {
            s->delay.store(t.delay * s->rate * t.rate.num / t.rate.denom);
            s->buffered.store(static_cast<int64_t>(t.buffered));
        }
        pw_stream_queue_buffer(s->stream, b);
    }

    // While the daemon is away: silence for the time gone by, and another try.
    static void OnRetry(void *data, uint64_t /*expirations*/) {
        auto *s = static_cast<State *>(data);
        if (s->connected) return;
        const int64_t now = MonotonicNs();
        if (s->gone_since_ns >= 0) {
            const int64_t frames = (now - s->gone_since_ns) * s->rate / 1000000000;
            std::vector<float> zeros(
                static_cast<size_t>(std::min<int64_t>(frames, s->rate) * kChannels));
            s->ring.Write(zeros.data(), static_cast<int64_t>(zeros.size() / kChannels));
            s->gone_since_ns += frames * 1000000000 / s->rate;
        }
        s->Disconnect();
        std::string error;
        if (!s->ConnectCore(&error) || !s->StartStream(&error)) return;
        s->gone_since_ns = -1;
        pw_loop_update_timer(pw_thread_loop_get_loop(s->loop), s->retry, nullptr, nullptr, false);
        s->Say("reconnected to the PipeWire daemon");
    }

    // --- setting up and tearing down, with the loop locked ---

    bool ConnectCore(std::string *error) {
        core = pw_context_connect(context, nullptr, 0);
        if (core == nullptr) {
            *error = std::strerror(errno);
            return false;
        }
        connected = true;
        static const pw_core_events core_events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.info = OnCoreInfo;
            e.done = OnCoreDone;
            e.error = OnCoreError;
            return e;
        }();
        pw_core_add_listener(core, &core_listener, &core_events, this);
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registry_events = {PW_VERSION_REGISTRY_EVENTS, OnGlobal,
                                                           OnGlobalRemove};
        pw_registry_add_listener(registry, &registry_listener, &registry_events, this);
        // The globals, then what the metadata holds once bound.
        if (!Roundtrip() || !Roundtrip()) {
            *error = "the PipeWire daemon does not answer";
            return false;
        }
        return true;
    }

    bool StartStream(std::string *error) {
        pw_properties *props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
            "Music", PW_KEY_APP_NAME, kStreamName, PW_KEY_NODE_NAME, kStreamName, PW_KEY_MEDIA_NAME,
            kStreamName, PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_NODE_DONT_RECONNECT, "true",
            // Kept in the graph while unlinked, reading silence: a node gone fades out.
            PW_KEY_NODE_ALWAYS_PROCESS, "true",
            // One port a channel, as a session manager would set them up: there may be none.
            "adapter.auto-port-config", "{ mode = dsp monitor = false position = preserve }",
            nullptr);
        stream = pw_stream_new(core, kStreamName, props);
        if (stream == nullptr) {
            *error = std::string("cannot make a PipeWire stream: ") + std::strerror(errno);
            return false;
        }
        static const pw_stream_events stream_events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = OnStreamState;
            e.process = OnProcess;
            return e;
        }();
        pw_stream_add_listener(stream, &stream_listener, &stream_events, this);
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = static_cast<uint32_t>(rate);
        info.channels = kChannels;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod *params[1] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const int res = pw_stream_connect(
            stream, PW_DIRECTION_INPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
            params, 1);
        if (res < 0) {
            *error = std::string("cannot connect a PipeWire stream: ") + spa_strerror(res);
            return false;
        }
        opened = true;
        // The node's id and ports, then the links to them.
        if (!Roundtrip() || !Roundtrip()) {
            *error = "the PipeWire daemon does not answer";
            return false;
        }
        Relink();
        return true;
    }

    void Disconnect() {
        DropLinks();
        if (stream != nullptr) {
            spa_hook_remove(&stream_listener);
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        if (metadata != nullptr) {
            spa_hook_remove(&metadata_listener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy *>(metadata));
            metadata = nullptr;
        }
        metadata_id = SPA_ID_INVALID;
        if (registry != nullptr) {
            spa_hook_remove(&registry_listener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
            registry = nullptr;
        }
        if (core != nullptr) {
            spa_hook_remove(&core_listener);
            pw_core_disconnect(core);
            core = nullptr;
        }
        connected = false;
        graph = Graph{};
        had_target = false;
    }
};

PipeWireCapture::PipeWireCapture() : state_(std::make_unique<State>()) {}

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
    s.retry = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), State::OnRetry, &s);
    std::string why;
    const bool ok = s.ConnectCore(&why);
    if (!ok) s.Disconnect();
    pw_thread_loop_unlock(s.loop);
    if (!ok) {
        *error = "no PipeWire daemon answers";
        if (why != std::strerror(EHOSTDOWN) && why != std::strerror(ENOENT) &&
            why != std::strerror(ECONNREFUSED))
            *error += " (" + why + ")";
    }
    return ok;
}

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
    std::fclose(lines);
    for (const char *line = text; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        const size_t n = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        std::fprintf(out, "  %.*s\n", static_cast<int>(n), line);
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
    s.ring.Reset(kChannels, 2 * static_cast<int64_t>(s.rate));
    if (ok) ok = s.StartStream(error);
    s.name = setup.device.empty() ? "default input" : setup.device;
    pw_thread_loop_unlock(s.loop);
    return ok;
}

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
        std::snprintf(text, sizeof text, "%.1f ms", l.rate > 0 ? 1000.0 * frames / l.rate : 0.0);
        return std::string(text);
    };
    return "capture latency " + ms(l.quantum + l.delay + l.buffered) + " (PipeWire: quantum " +
           std::to_string(l.quantum) + " frames at " + std::to_string(l.rate) + " Hz, " +
           ms(l.quantum) + "; stream delay " + std::to_string(l.delay) + " frames, " + ms(l.delay) +
           "; buffered " + std::to_string(l.buffered) + " frames)";
}

}  // namespace corvantile::host::play
