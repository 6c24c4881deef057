/*
 * Keeps play attached to the PipeWire daemon and copies captured sound into the ring. ConnectCore
 * opens the connection and registers the registry events that fill the graph; StartStream, which
 * needs that connection, adds play's input stream. Changes to nodes, ports, defaults or the
 * stream's state lead to Relink, which brings the links in line with what PlanLinks asks for,
 * while OnProcess moves frames from the linked stream to the ring. When the daemon goes away,
 * OnCoreError arms a timer whose OnRetry writes silence, tears the old connection down with
 * Disconnect and runs the two set-up steps again.
 */
#include "host/play/pipewire_state.h"

#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "host/play/sdl_backend.h"

namespace corvantile::host::play {
namespace {

// Used for differences only, so setting the wall clock cannot stretch or shrink a gap. The seconds
// are widened before the multiplication: 5 s and 250000000 ns give 5250000000, more than 32 bits
// hold.
int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A missing dictionary or key reads as an empty string, never null, so callers can pass the result
// straight to strcmp, strtoul or a std::string. A number read this way comes out as 0 when its key
// is missing.
const char *Prop(const spa_dict *props, const char *key) {
    const char *v = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return v != nullptr ? v : "";
}

}  // namespace

// Needs setup.messages to be an open stream. The flush makes a line appear while play goes on
// running, even when the stream is buffered.
void PipeWireCapture::State::Say(const std::string &line) const {
    std::fprintf(setup.messages, "corvantile-host play: %s\n", line.c_str());
    std::fflush(setup.messages);
}

bool PipeWireCapture::State::Roundtrip() {
    // Waiting here would block the very thread that has to deliver the answer, so a reconnect goes
    // on at once with whatever is known.
    if (pw_thread_loop_in_thread(loop)) return connected;
    synced = false;
    // The number returned is what OnCoreDone compares with, so the answer to an earlier sync
    // cannot end this wait.
    pending_sync = pw_core_sync(core, PW_ID_CORE, pending_sync);
    // A wake-up alone proves nothing, so both flags are tested again: OnCoreDone sets synced and
    // OnCoreError clears connected, and each signals the loop. The time limit applies to each
    // wait, not to the whole loop.
    while (!synced && connected)
        if (pw_thread_loop_timed_wait(loop, kRoundtripSeconds) != 0) return false;
    return synced;
}

// Clearing the map goes with destroying the proxies; an entry left behind would be a dangling
// pointer and would make Relink take the pair as linked.
void PipeWireCapture::State::DropLinks() {
    for (auto &[ports, proxy] : links) pw_proxy_destroy(proxy);
    links.clear();
}

// Works by difference: it computes the full set of wanted port pairs, destroys the links outside
// it and creates those not yet in the map. Calling it again with nothing changed therefore leaves
// running links alone, and event handlers can call it freely.
void PipeWireCapture::State::Relink() {
    if (!opened || stream == nullptr) return;
    const uint32_t own = OwnNode();
    std::pair<uint32_t, uint32_t> inputs{SPA_ID_INVALID, SPA_ID_INVALID};
    // Play's own input ports are found by channel, index 0 for left and 1 for right. Until the
    // stream has a node id, own is SPA_ID_INVALID and no port is taken as play's.
    for (const auto &[id, p] : graph.ports) {
        if (p.node != own || p.output || own == SPA_ID_INVALID) continue;
        if (p.index == 0) inputs.first = id;
        if (p.index == 1) inputs.second = id;
    }
    const std::vector<uint32_t> nodes = TargetNodes(graph, target, own);
    // Two flags keep the messages to real changes. A target that vanishes is reported once, as
    // had_target is false on the next call; when it returns, gone_said brings out "is back" and is
    // then cleared. A target seen for the first time has neither flag set and passes in silence.
    if (!nodes.empty() && !had_target && gone_said) Say(DescribeTarget(target) + " is back");
    if (nodes.empty() && had_target && !gone_said) {
        Say(DescribeTarget(target) + " is gone; the picture fades until it comes back (q quits)");
        gone_said = true;
    }
    if (!nodes.empty()) gone_said = false;
    had_target = !nodes.empty();
    // Both inputs must be known before any link is planned. The return comes after the messages,
    // so a change of target is still reported, and the ports' own registry events call Relink
    // again.
    if (inputs.first == SPA_ID_INVALID || inputs.second == SPA_ID_INVALID) return;
    const auto wanted = PlanLinks(graph, nodes, inputs);
    // As a set, the plan loses duplicates and can be searched by pair. If links holds (40,7) and
    // (41,8) and the plan is (40,7) and (52,8), the first stays, (41,8) is destroyed and (52,8) is
    // made below.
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
        // Without lingering, the link lives only as long as its proxy, so destroying the proxy is
        // enough to unlink and nothing stays behind when play exits.
        pw_properties *props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", graph.ports[ports.first].node);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", ports.first);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", own);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", ports.second);
        auto *proxy = static_cast<pw_proxy *>(pw_core_create_object(
            core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        // The properties are only read by the call above and still belong to this function.
        pw_properties_free(props);
        // A null proxy is not recorded, so the next Relink tries that pair again.
        if (proxy != nullptr) links[ports] = proxy;
    }
}

// The daemon's events, on the loop's thread.

void PipeWireCapture::State::OnCoreInfo(void *data, const pw_core_info *info) {
    auto *s = static_cast<State *>(data);
    const char *rate = Prop(info->props, "default.clock.rate");
    // Only a positive rate replaces the one in use, because OnRetry divides by it.
    if (*rate != '\0' && std::atoi(rate) > 0) s->rate = std::atoi(rate);
}

void PipeWireCapture::State::OnCoreDone(void *data, uint32_t id, int seq) {
    auto *s = static_cast<State *>(data);
    if (id == PW_ID_CORE && seq == s->pending_sync) {
        s->synced = true;
        pw_thread_loop_signal(s->loop, false);
    }
}

void PipeWireCapture::State::OnCoreError(void *data, uint32_t id, int /*seq*/, int res,
                                         const char *message) {
    auto *s = static_cast<State *>(data);
    // Errors on single objects, such as a link that could not be made, do not end the connection;
    // only a broken pipe on the core does.
    if (id != PW_ID_CORE || res != -EPIPE) return;
    // The daemon went away: everything of it goes; the retry timer takes over.
    (void)message;
    s->connected = false;
    // Wakes a Roundtrip in progress, which then sees connected false and fails without waiting out
    // its time limit.
    pw_thread_loop_signal(s->loop, false);
    if (s->opened) {
        s->Say("the PipeWire daemon went away; reconnecting (q quits)");
        s->gone_since_ns = MonotonicNs();
        // One nanosecond fires the timer practically at once, where a zero first delay would
        // disarm it. The proxies are left as they are here; OnRetry takes them down.
        timespec soon{0, 1};
        timespec every{0, static_cast<long>(kRetryNs)};
        pw_loop_update_timer(pw_thread_loop_get_loop(s->loop), s->retry, &soon, &every, false);
    }
}

void PipeWireCapture::State::OnGlobal(void *data, uint32_t id, uint32_t /*permissions*/,
                                      const char *type, uint32_t /*version*/,
                                      const spa_dict *props) {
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
        s->metadata = static_cast<pw_metadata *>(
            pw_registry_bind(s->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        // The id is kept because a removal event names nothing else, and OnGlobalRemove has to
        // recognise this object by it.
        s->metadata_id = id;
        static const pw_metadata_events events = {PW_VERSION_METADATA_EVENTS, OnProperty};
        if (s->metadata != nullptr)
            pw_metadata_add_listener(s->metadata, &s->metadata_listener, &events, s);
        // Binding changes no node or port; the defaults arrive later through OnProperty, which
        // relinks by itself.
        return;
    } else {
        return;
    }
    s->Relink();
}

void PipeWireCapture::State::OnGlobalRemove(void *data, uint32_t id) {
    auto *s = static_cast<State *>(data);
    if (id != s->metadata_id && s->graph.nodes.count(id) == 0 && s->graph.ports.count(id) == 0)
        return;  // a client, a link, ...: nothing play captures from
    if (id == s->metadata_id) {
        // The listener comes off before its proxy is destroyed, so the hook is not left in a list
        // that is gone.
        spa_hook_remove(&s->metadata_listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(s->metadata));
        s->metadata = nullptr;
        s->metadata_id = SPA_ID_INVALID;
        // The defaults came from this object and lapse with it, so a target that follows a default
        // is worked out anew by the Relink below.
        s->graph.default_sink.clear();
        s->graph.default_source.clear();
    }
    s->graph.nodes.erase(id);
    s->graph.ports.erase(id);
    // A link whose port went has gone with it in the daemon.
    for (auto it = s->links.begin(); it != s->links.end();) {
        // Relink cannot be relied on for this, as it returns early while play's own ports are
        // unknown. An entry left behind would also make a new port that got the same id look
        // linked already.
        if (it->first.first == id || it->first.second == id) {
            pw_proxy_destroy(it->second);
            it = s->links.erase(it);
        } else {
            ++it;
        }
    }
    s->Relink();
}

int PipeWireCapture::State::OnProperty(void *data, uint32_t subject, const char *key,
                                       const char * /*type*/, const char *value) {
    auto *s = static_cast<State *>(data);
    // The defaults are kept under the core's id; settings on other subjects do not matter here.
    if (subject != PW_ID_CORE) return 0;
    // A null key means that all properties of the subject were cleared.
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

void PipeWireCapture::State::OnStreamState(void *data, pw_stream_state /*old*/,
                                           pw_stream_state state, const char * /*error*/) {
    // The node's id is known from the paused state on; its ports follow in the registry.
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
        static_cast<State *>(data)->Relink();
}

void PipeWireCapture::State::OnProcess(void *data) {
    auto *s = static_cast<State *>(data);
    pw_buffer *b = pw_stream_dequeue_buffer(s->stream);
    // No buffer is ready this cycle. Past this point each path must reach the queue call at the
    // end, or the stream would run out of buffers.
    if (b == nullptr) return;
    const spa_data &d = b->buffer->datas[0];
    if (d.data != nullptr && d.chunk != nullptr) {
        // Offset and size are both held within the mapped memory. With maxsize 8192, offset 4096
        // and size 8192, the size becomes 4096 bytes, which at 8 bytes a stereo frame is 512
        // frames.
        const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        const int64_t frames = size / (sizeof(float) * kChannels);
        const auto *samples =
            reinterpret_cast<const float *>(static_cast<const uint8_t *>(d.data) + offset);
        // Counts cycles in which the ring was too full to take everything, not the frames lost.
        if (s->ring.Write(samples, frames) < frames) ++s->overruns;
        if (frames > 0) s->quantum.store(frames);
    }
    pw_time t{};
    if (pw_stream_get_time_n(s->stream, &t, sizeof t) == 0 && t.rate.denom != 0) {
        // The delay comes in ticks of t.rate and is stored in frames: 441 ticks of 1/44100 s at
        // 48000 Hz make 480. Multiplying before dividing keeps the fraction from being cut off
        // early; a zero denominator, meaning no timing yet, was ruled out above.
        s->delay.store(t.delay * s->rate * t.rate.num / t.rate.denom);
        s->buffered.store(static_cast<int64_t>(t.buffered));
    }
    pw_stream_queue_buffer(s->stream, b);
}

void PipeWireCapture::State::OnRetry(void *data, uint64_t /*expirations*/) {
    auto *s = static_cast<State *>(data);
    if (s->connected) return;
    const int64_t now = MonotonicNs();
    if (s->gone_since_ns >= 0) {
        // Silence keeps the ring moving at the pace of real time: a 250 ms gap at 48000 Hz is
        // 12000 frames. One call writes at most a second of it, so a long stall does not ask for a
        // huge buffer.
        const int64_t frames = (now - s->gone_since_ns) * s->rate / 1000000000;
        std::vector<float> zeros(
            static_cast<size_t>(std::min<int64_t>(frames, s->rate) * kChannels));
        s->ring.Write(zeros.data(), static_cast<int64_t>(zeros.size() / kChannels));
        // Advances by the whole frames counted, not to now, so the part of a frame left over is
        // counted next time instead of being lost at each tick.
        s->gone_since_ns += frames * 1000000000 / s->rate;
    }
    s->Disconnect();
    std::string error;
    if (!s->ConnectCore(&error) || !s->StartStream(&error)) return;
    s->gone_since_ns = -1;
    // Null times disarm the timer, which happens only once both set-up steps have succeeded.
    pw_loop_update_timer(pw_thread_loop_get_loop(s->loop), s->retry, nullptr, nullptr, false);
    s->Say("reconnected to the PipeWire daemon");
}

// Setting up and tearing down, with the loop locked.

bool PipeWireCapture::State::ConnectCore(std::string *error) {
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    // Set before the round trips below, since Roundtrip waits only while connected is true and
    // returns this flag on the loop's thread.
    connected = true;
    // The listener keeps a pointer to this table rather than a copy, so it has to be static.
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

bool PipeWireCapture::State::StartStream(std::string *error) {
    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, kStreamName, PW_KEY_NODE_NAME, kStreamName, PW_KEY_MEDIA_NAME, kStreamName,
        PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_NODE_DONT_RECONNECT, "true",
        // Kept in the graph while unlinked, reading silence: a node gone fades out.
        PW_KEY_NODE_ALWAYS_PROCESS, "true",
        // One port a channel, as a session manager would set them up: there may be none.
        "adapter.auto-port-config", "{ mode = dsp monitor = false position = preserve }", nullptr);
    // The stream takes over props, so unlike those of a link they are not freed here.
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
    // The rate OnCoreInfo read from the daemon, or the 48000 it starts with.
    info.rate = static_cast<uint32_t>(rate);
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    // The finished format lies inside buffer, which must therefore stay alive until the connect
    // call returns.
    const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int res = pw_stream_connect(
        stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    if (res < 0) {
        *error = std::string("cannot connect a PipeWire stream: ") + spa_strerror(res);
        return false;
    }
    // From here on Relink does its work and OnCoreError arms the retry timer. Disconnect leaves
    // the flag set, so a daemon lost again after a reconnect is handled the same way.
    opened = true;
    // The node's id and ports, then the links to them.
    if (!Roundtrip() || !Roundtrip()) {
        *error = "the PipeWire daemon does not answer";
        return false;
    }
    // After a reconnect the round trips did not wait, so this call finds no ports yet and returns;
    // the registry's events make the links later.
    Relink();
    return true;
}

// Everything made from the core goes before the core itself, each listener before its object. The
// null checks let it run after a set-up that stopped halfway, or twice in a row.
void PipeWireCapture::State::Disconnect() {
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
    // Global ids mean nothing to the next daemon. With had_target cleared too, the empty graph is
    // not announced as a lost target, while gone_said is kept so that one reported earlier can
    // still be called back.
    graph = Graph{};
    had_target = false;
}

}  // namespace corvantile::host::play
