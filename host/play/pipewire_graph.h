// What play's PipeWire capture decides, apart from the daemon: a copy of the graph's nodes,
// ports and defaults as the registry and the "default" metadata tell them, and from it what
// --capture NAME means, which links play's stream needs, what --capture list prints and which
// names come close to one that matched nothing. The live side (pipewire_capture.h) keeps the
// copy up to date and makes the links; this side is plain data, tested without a daemon.
#ifndef CORVANTILE_HOST_PLAY_PIPEWIRE_GRAPH_H
#define CORVANTILE_HOST_PLAY_PIPEWIRE_GRAPH_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/play/play_options.h"

namespace corvantile::host::play {

struct GraphNode {
    std::string name;         // node.name
    std::string description;  // node.description
    std::string media_class;  // Audio/Sink, Audio/Source, Stream/Output/Audio, ...
    std::string app_name;     // application.name
    std::string binary;       // application.process.binary
};

struct GraphPort {
    uint32_t node = 0;
    bool output = false;
    bool monitor = false;  // a sink's copy of what it plays
    uint32_t index = 0;    // port.id: the channel's place on its node
};

struct Graph {
    std::map<uint32_t, GraphNode> nodes;  // by global id
    std::map<uint32_t, GraphPort> ports;
    std::string default_sink;  // node.name, from the "default" metadata
    std::string default_source;
};

// What --capture asked for.
struct CaptureTarget {
    enum class Kind { kDefaultInput, kSystem, kApp, kNode };
    Kind kind = Kind::kDefaultInput;
    std::string name;  // kApp: the application; kNode: the node
};

CaptureTarget ParseCaptureTarget(const std::string &device);
// The target as a message names it: "the default input", "application 'x'", ...
std::string DescribeTarget(const CaptureTarget &target);

// The nodes the target stands for now: one source or sink, or an application's streams (in id
// order). Empty when nothing matches (yet). `own` is play's own node, never captured.
std::vector<uint32_t> TargetNodes(const Graph &graph, const CaptureTarget &target, uint32_t own);

// The links from what the nodes play or record to play's two inputs: (output port, input port)
// pairs. A node's first two channels go to play's left and right, a mono one to both; a sink
// gives its monitor. `inputs` are play's own input ports, left then right.
std::vector<std::pair<uint32_t, uint32_t>> PlanLinks(const Graph &graph,
                                                     const std::vector<uint32_t> &nodes,
                                                     const std::pair<uint32_t, uint32_t> &inputs);

// What can be captured, as --capture list prints it: the name to pass, then what it is.
struct CaptureChoice {
    std::string name;
    std::string what;
};
std::vector<CaptureChoice> ListCaptureChoices(const Graph &graph, uint32_t own);

// Listed names close to `name` (differing in case, containing it, or a few edits away), at most
// five, nearest first.
std::vector<std::string> CloseNames(const std::vector<CaptureChoice> &choices,
                                    const std::string &name);

// The "name" of a default's JSON value, such as {"name":"alsa_output.pci"}; "" when none.
std::string DefaultNodeName(const char *json);

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_PIPEWIRE_GRAPH_H
