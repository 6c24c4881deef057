/*
 * Works out, from a Graph held in memory, which nodes a --capture value means and which ports to
 * link. ParseCaptureTarget turns the value into a target, TargetNodes resolves that to node ids,
 * and PlanLinks turns the ids into port pairs. ListCaptureChoices and CloseNames supply the
 * listing and the suggestions for a name that matches nothing. Nothing is remembered between
 * calls, so the results have to be worked out again when the graph changes. A node id of 0 means
 * none, and `own` is the capture's own node, to be left out.
 */
#include "host/play/pipewire_graph.h"

#include <spa/utils/json.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace corvantile::host::play {
namespace {

constexpr const char *kMonitorOf = "Monitor of ";
constexpr const char *kMonitorSuffix = ".monitor";

// A duplex device counts as a sink and not as a source, so PlanLinks takes its monitor ports.
bool IsSink(const GraphNode &n) {
    return n.media_class == "Audio/Sink" || n.media_class == "Audio/Duplex";
}
bool IsSource(const GraphNode &n) {
    return n.media_class == "Audio/Source" || n.media_class == "Audio/Source/Virtual";
}
bool IsPlayingStream(const GraphNode &n) {
    return n.media_class == "Stream/Output/Audio";
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold in UTF-8 text, hence
    // the cast.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The node named `name` among sinks and sources (by node name or description, SDL's and
// PulseAudio's names for a sink's monitor included), else the playing streams of that node name.
std::vector<uint32_t> NodesNamed(const Graph &graph, const std::string &name, uint32_t own) {
    std::string sink_of;
    if (name.rfind(kMonitorOf, 0) == 0) sink_of = name.substr(std::strlen(kMonitorOf));
    // "speakers.monitor" leaves "speakers", to be compared with the sinks below.
    if (EndsWith(name, kMonitorSuffix))
        sink_of = name.substr(0, name.size() - std::strlen(kMonitorSuffix));
    // A device match returns a single node, the first in the graph's order. Streams are looked at
    // only when no device matches, and there all of the same name are returned.
    for (const auto &[id, n] : graph.nodes) {
        if (id == own) continue;
        if ((IsSink(n) || IsSource(n)) && (n.name == name || n.description == name)) return {id};
        if (IsSink(n) && !sink_of.empty() && (n.name == sink_of || n.description == sink_of))
            return {id};
    }
    std::vector<uint32_t> streams;
    for (const auto &[id, n] : graph.nodes)
        if (id != own && IsPlayingStream(n) && n.name == name) streams.push_back(id);
    return streams;
}

uint32_t NodeByName(const Graph &graph, const std::string &name, bool (*kind)(const GraphNode &)) {
    // An unset default must not match a node that has no name.
    if (name.empty()) return 0;
    for (const auto &[id, n] : graph.nodes)
        if (kind(n) && n.name == name) return id;
    return 0;
}

// Counts the insertions, deletions and substitutions between two strings, keeping one row of the
// table. "ab" against "b" starts with the row 0 1, goes to 1 1 and ends with 2 1, so the distance
// is 1.
size_t EditDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            // The next column needs the previous row's value here, which row[j] no longer holds.
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string SinkWhat(const GraphNode &n) {
    return "the monitor of sink " + (n.description.empty() ? n.name : n.description);
}

}  // namespace

// The special forms are tested first, so a node that is itself called "system" cannot be chosen by
// that name. "app:player" becomes kApp with the name "player".
CaptureTarget ParseCaptureTarget(const std::string &device) {
    CaptureTarget t;
    if (device.empty()) return t;
    if (device == "system") {
        t.kind = CaptureTarget::Kind::kSystem;
    } else if (device.rfind(kAppPrefix, 0) == 0) {
        t.kind = CaptureTarget::Kind::kApp;
        t.name = device.substr(std::strlen(kAppPrefix));
    } else {
        t.kind = CaptureTarget::Kind::kNode;
        t.name = device;
    }
    return t;
}

std::string DescribeTarget(const CaptureTarget &target) {
    switch (target.kind) {
        case CaptureTarget::Kind::kDefaultInput: return "the default input";
        case CaptureTarget::Kind::kSystem: return "the default output's monitor";
        case CaptureTarget::Kind::kApp: return "application '" + target.name + "'";
        case CaptureTarget::Kind::kNode: break;
    }
    return "'" + target.name + "'";
}

// An empty result means that nothing matches at present, which Open either reports or waits out.
// The defaults and a named device give at most one node; an application gives every playing stream
// whose application, node or binary name matches exactly.
std::vector<uint32_t> TargetNodes(const Graph &graph, const CaptureTarget &target, uint32_t own) {
    switch (target.kind) {
        case CaptureTarget::Kind::kDefaultInput: {
            // The default input may be a sink's monitor (a user's choice in a mixer).
            if (const uint32_t id = NodeByName(graph, graph.default_source, IsSource)) return {id};
            if (const uint32_t id = NodeByName(graph, graph.default_source, IsSink)) return {id};
            return {};
        }
        case CaptureTarget::Kind::kSystem: {
            if (const uint32_t id = NodeByName(graph, graph.default_sink, IsSink)) return {id};
            return {};
        }
        case CaptureTarget::Kind::kApp: {
            std::vector<uint32_t> streams;
            for (const auto &[id, n] : graph.nodes)
                if (id != own && IsPlayingStream(n) &&
                    (n.app_name == target.name || n.name == target.name || n.binary == target.name))
                    streams.push_back(id);
            return streams;
        }
        case CaptureTarget::Kind::kNode: return NodesNamed(graph, target.name, own);
    }
    return {};
}

// Each link is an output port of a node paired with one of our two inputs. Several nodes may feed
// the same inputs. A node with one channel is linked to both inputs, and of six channels only the
// first two are used.
std::vector<std::pair<uint32_t, uint32_t>> PlanLinks(const Graph &graph,
                                                     const std::vector<uint32_t> &nodes,
                                                     const std::pair<uint32_t, uint32_t> &inputs) {
    std::vector<std::pair<uint32_t, uint32_t>> links;
    for (const uint32_t node : nodes) {
        const auto found = graph.nodes.find(node);
        // An id whose node has left the graph is passed over.
        if (found == graph.nodes.end()) continue;
        // What a sink plays is read from its monitor ports; sources and streams are read from
        // their ordinary outputs.
        const bool monitor = IsSink(found->second);
        // The node's channels in their order on the node.
        std::vector<std::pair<uint32_t, uint32_t>> channels;  // (port.id, global id)
        for (const auto &[id, p] : graph.ports)
            if (p.node == node && p.output && p.monitor == monitor)
                channels.emplace_back(p.index, id);
        if (channels.empty()) continue;
        // Sorts by the port's index on the node, not by global id, which need not follow the
        // channel order.
        std::sort(channels.begin(), channels.end());
        links.emplace_back(channels[0].second, inputs.first);
        links.emplace_back(channels[channels.size() > 1 ? 1 : 0].second, inputs.second);
    }
    return links;
}

// Lists "system" first, even without a default output, then sinks, sources, applications and
// stream names. Each name is one that ParseCaptureTarget accepts.
std::vector<CaptureChoice> ListCaptureChoices(const Graph &graph, uint32_t own) {
    std::vector<CaptureChoice> list;
    const uint32_t default_sink = NodeByName(graph, graph.default_sink, IsSink);
    list.push_back(
        {"system", default_sink != 0
                       ? "what the default output plays: " + SinkWhat(graph.nodes.at(default_sink))
                       : "what the default output plays (there is no default output "
                         "now)"});
    for (const auto &[id, n] : graph.nodes)
        if (id != own && IsSink(n)) list.push_back({n.name, SinkWhat(n)});
    for (const auto &[id, n] : graph.nodes)
        if (id != own && IsSource(n))
            list.push_back(
                {n.name, "source " + (n.description.empty() ? n.name : n.description) +
                             (n.name == graph.default_source ? " (the default input)" : "")});
    // Each application once, then each stream's node name once.
    std::map<std::string, int> apps;
    std::map<std::string, std::set<std::string>> streams;  // node name: applications
    for (const auto &[id, n] : graph.nodes) {
        if (id == own || !IsPlayingStream(n)) continue;
        // A stream that gives no application name is listed under its node name, which TargetNodes
        // also accepts after the prefix.
        const std::string app = n.app_name.empty() ? n.name : n.app_name;
        ++apps[app];
        streams[n.name].insert(app);
    }
    for (const auto &[app, count] : apps)
        list.push_back({kAppPrefix + app, "application " + app + ": " + std::to_string(count) +
                                              (count == 1 ? " stream" : " streams")});
    // Two streams of one application with the same node name count as 2 above but make a single
    // line here.
    for (const auto &[name, owners] : streams) {
        std::string of;
        for (const std::string &a : owners) of += (of.empty() ? "" : ", ") + a;
        list.push_back({name, "stream of " + of});
    }
    return list;
}

std::vector<std::string> CloseNames(const std::vector<CaptureChoice> &choices,
                                    const std::string &name) {
    // The 4 is the length of "app:" and has to follow kAppPrefix if that changes. Without the
    // prefix on either side, a bare application name can still find its "app:" entry.
    const std::string wanted = Lower(name.rfind(kAppPrefix, 0) == 0 ? name.substr(4) : name);
    std::vector<std::pair<size_t, std::string>> close;
    for (const CaptureChoice &c : choices) {
        const std::string bare = c.name.rfind(kAppPrefix, 0) == 0 ? c.name.substr(4) : c.name;
        const std::string lower = Lower(bare);
        const size_t distance = EditDistance(lower, wanted);
        const bool contains = !wanted.empty() && (lower.find(wanted) != std::string::npos ||
                                                  wanted.find(lower) != std::string::npos);
        // A wanted name of up to 8 characters allows 2 edits, one of 12 allows 4. Containment
        // counts as distance 0 and so sorts first.
        if (contains || distance <= std::max<size_t>(2, wanted.size() / 3))
            close.emplace_back(contains ? 0 : distance, c.name);
    }
    // A stable sort keeps equally close names in the order of the list.
    std::stable_sort(close.begin(), close.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (const auto &c : close)
        if (names.size() < 5 && std::find(names.begin(), names.end(), c.second) == names.end())
            names.push_back(c.second);
    return names;
}

// Reads the "name" string out of an object such as {"name": "speakers"}. Null, text that is not an
// object, or an object without that key gives "", which NodeByName treats as no default.
std::string DefaultNodeName(const char *json) {
    if (json == nullptr) return "";
    spa_json it[2];
    spa_json_init(&it[0], json, std::strlen(json));
    if (spa_json_enter_object(&it[0], &it[1]) <= 0) return "";
    char key[64];
    while (spa_json_get_string(&it[1], key, sizeof key) > 0) {
        if (std::strcmp(key, "name") == 0) {
            char value[1024];
            return spa_json_get_string(&it[1], value, sizeof value) > 0 ? value : "";
        }
        const char *skip = nullptr;
        // Steps over the value of another key, so that the next read lands on a key again.
        if (spa_json_next(&it[1], &skip) <= 0) break;
    }
    return "";
}

}  // namespace corvantile::host::play
