// What play's PipeWire capture decides from a copy of the graph, without a daemon: which nodes
// a --capture name stands for, which ports link to play's two inputs, the listing and the close
// names.
#include "host/play/pipewire_graph.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace corvantile::host::play {
namespace {

using Links = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kOwn = 90;
constexpr std::pair<uint32_t, uint32_t> kInputs{91, 92};

// Two sinks (their playback inputs and monitors), a mono microphone, a 6-channel source, two
// streams of one application and one of another, and play's own node.
Graph SmallGraph() {
    Graph g;
    g.nodes[10] = {"speakers", "Speakers", "Audio/Sink", "", ""};
    g.nodes[20] = {"quiet", "Quiet", "Audio/Sink", "", ""};
    g.nodes[30] = {"mic", "Microphone", "Audio/Source", "", ""};
    g.nodes[40] = {"surround", "Surround In", "Audio/Source", "", ""};
    g.nodes[50] = {"Firefox", "", "Stream/Output/Audio", "Firefox", "firefox-esr"};
    g.nodes[60] = {"Firefox", "", "Stream/Output/Audio", "Firefox", "firefox-esr"};
    g.nodes[70] = {"mpv", "", "Stream/Output/Audio", "mpv Media Player", "mpv"};
    g.nodes[kOwn] = {"Corvantile", "", "Stream/Input/Audio", "Corvantile", "corvantile-host"};
    // id: node, output, monitor, index. The sinks' monitors listed right before left.
    g.ports[11] = {10, false, false, 0};
    g.ports[12] = {10, false, false, 1};
    g.ports[14] = {10, true, true, 1};
    g.ports[13] = {10, true, true, 0};
    g.ports[21] = {20, true, true, 0};
    g.ports[22] = {20, true, true, 1};
    g.ports[31] = {30, true, false, 0};
    for (uint32_t c = 0; c < 6; ++c) g.ports[41 + c] = {40, true, false, c};
    g.ports[51] = {50, true, false, 0};
    g.ports[52] = {50, true, false, 1};
    g.ports[61] = {60, true, false, 0};
    g.ports[62] = {60, true, false, 1};
    g.ports[71] = {70, true, false, 0};
    g.ports[72] = {70, true, false, 1};
    g.ports[91] = {kOwn, false, false, 0};
    g.ports[92] = {kOwn, false, false, 1};
    g.default_sink = "speakers";
    g.default_source = "mic";
    return g;
}

TEST(PipeWireGraph, WhatEachCaptureNameStandsFor) {
    const Graph g = SmallGraph();
    const struct {
        const char *device;
        std::vector<uint32_t> nodes;
    } cases[] = {
        {"", {30}},
        {"system", {10}},
        {"speakers", {10}},
        {"Quiet", {20}},                // by description
        {"Monitor of Quiet", {20}},     // SDL's name for the monitor
        {"quiet.monitor", {20}},        // PulseAudio's
        {"app:Firefox", {50, 60}},      // every stream of it
        {"app:firefox-esr", {50, 60}},  // by binary
        {"app:mpv", {70}},              // by node name
        {"app:Corvantile", {}},         // never play's own
        {"Firefox", {50, 60}},          // a stream by node name
        {"nosuch", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TargetNodes(g, ParseCaptureTarget(c.device), kOwn), c.nodes) << c.device;

    // The default moves, and system with it; no default, nothing.
    Graph moved = g;
    moved.default_sink = "quiet";
    EXPECT_EQ(TargetNodes(moved, ParseCaptureTarget("system"), kOwn), std::vector<uint32_t>{20});
    moved.default_sink.clear();
    moved.default_source.clear();
    EXPECT_TRUE(TargetNodes(moved, ParseCaptureTarget("system"), kOwn).empty());
    EXPECT_TRUE(TargetNodes(moved, ParseCaptureTarget(""), kOwn).empty());
}

TEST(PipeWireGraph, LinksTakeTheFirstTwoChannelsMonoToBoth) {
    const Graph g = SmallGraph();
    const struct {
        const char *what;
        std::vector<uint32_t> nodes;
        Links links;
    } cases[] = {
        {"a sink gives its monitor, in channel order", {10}, {{13, 91}, {14, 92}}},
        {"mono to both", {30}, {{31, 91}, {31, 92}}},
        {"of six channels the first two", {40}, {{41, 91}, {42, 92}}},
        {"every stream of an application", {50, 60}, {{51, 91}, {52, 92}, {61, 91}, {62, 92}}},
        {"a node gone links nothing", {99}, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(PlanLinks(g, c.nodes, kInputs), c.links) << c.what;
}

TEST(PipeWireGraph, TheListingAndCloseNames) {
    const std::vector<CaptureChoice> list = ListCaptureChoices(SmallGraph(), kOwn);
    std::vector<std::string> names;
    for (const CaptureChoice &c : list) names.push_back(c.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"system", "speakers", "quiet", "mic", "surround",
                                        "app:Firefox", "app:mpv Media Player", "Firefox", "mpv"}));
    EXPECT_EQ(list[0].what, "what the default output plays: the monitor of sink Speakers");
    EXPECT_EQ(list[3].what, "source Microphone (the default input)");
    EXPECT_EQ(list[5].what, "application Firefox: 2 streams");

    EXPECT_EQ(CloseNames(list, "app:firefx"), (std::vector<std::string>{"app:Firefox", "Firefox"}));
    EXPECT_EQ(CloseNames(list, "speaker"), std::vector<std::string>{"speakers"});
    EXPECT_TRUE(CloseNames(list, "zzzzzzzzzz").empty());
}

TEST(PipeWireGraph, TheDefaultsNameFromTheirJson) {
    EXPECT_EQ(DefaultNodeName(R"({ "name": "alsa_output.pci-0000_00_1f.3" })"),
              "alsa_output.pci-0000_00_1f.3");
    EXPECT_EQ(DefaultNodeName(R"({"other": {"x": 1}, "name":"b"})"), "b");
    EXPECT_EQ(DefaultNodeName(R"({"other": 1})"), "");
    EXPECT_EQ(DefaultNodeName("not json"), "");
    EXPECT_EQ(DefaultNodeName(nullptr), "");
}

}  // namespace
}  // namespace corvantile::host::play
