// The inside of PipeWireCapture: its connection to the daemon, the graph as the registry tells it,
// the links play makes to what it captures, and the stream feeding the ring. Everything here runs
// with the thread loop locked, or on the loop's thread (the daemon's events, the retry timer) or
// the stream's (OnProcess, the ring's only writer while the daemon is there).
#ifndef CORVANTILE_HOST_PLAY_PIPEWIRE_STATE_H
#define CORVANTILE_HOST_PLAY_PIPEWIRE_STATE_H

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "host/play/audio_queue.h"
#include "host/play/pipewire_capture.h"
#include "host/play/pipewire_graph.h"

namespace corvantile::host::play {

constexpr int kChannels = 2;
// While the daemon is away the loop tries again this often, writing silence meanwhile.
constexpr int64_t kRetryNs = 250000000;
constexpr int kRoundtripSeconds = 5;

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

    void Say(const std::string &line) const;
    // Waits, with the loop locked, until the daemon has answered everything asked so far. On the
    // loop's own thread (a reconnect) nothing waits: the answers come as events.
    bool Roundtrip();
    uint32_t OwnNode() const { return stream != nullptr ? pw_stream_get_node_id(stream) : 0; }

    void DropLinks();
    // Makes the links the graph calls for now and removes those it no longer does.
    void Relink();

    // --- the daemon's events, on the loop's thread ---
    static void OnCoreInfo(void *data, const pw_core_info *info);
    static void OnCoreDone(void *data, uint32_t id, int seq);
    static void OnCoreError(void *data, uint32_t id, int /*seq*/, int res, const char *message);
    static void OnGlobal(void *data, uint32_t id, uint32_t /*permissions*/, const char *type,
                         uint32_t /*version*/, const spa_dict *props);
    static void OnGlobalRemove(void *data, uint32_t id);
    static int OnProperty(void *data, uint32_t subject, const char *key, const char * /*type*/,
                          const char *value);
    static void OnStreamState(void *data, pw_stream_state /*old*/, pw_stream_state state,
                              const char * /*error*/);
    // The stream's thread: one graph cycle's frames into the ring.
    static void OnProcess(void *data);
    // While the daemon is away: silence for the time gone by, and another try.
    static void OnRetry(void *data, uint64_t /*expirations*/);

    // --- setting up and tearing down, with the loop locked ---
    bool ConnectCore(std::string *error);
    bool StartStream(std::string *error);
    void Disconnect();
};

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_PIPEWIRE_STATE_H
