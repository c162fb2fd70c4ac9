#include "shell/render_path_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tavrin {
namespace {

struct FakeMachine final : MachineGraphics {
  std::map<std::string, std::string> env;
  std::vector<std::string> nodes;
  std::set<std::string> openable;

  std::optional<std::string> environment(const std::string& name) const override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> renderNodes() const override { return nodes; }
  bool canOpen(const std::string& node) const override { return openable.count(node) > 0; }
};

constexpr const char* kNode = "/dev/dri/renderD128";
constexpr const char* kSecond = "/dev/dri/renderD129";

struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  std::vector<std::string> nodes;
  std::set<std::string> openable;
  bool gpu;
  bool cairoRenderer;
  bool engineAccelerationOff;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ChooseRenderPath : public testing::TestWithParam<Case> {};

TEST_P(ChooseRenderPath, FollowsTheMachineAndThePersonsSwitches) {
  const Case& c = GetParam();
  FakeMachine machine;
  machine.env = c.env;
  machine.nodes = c.nodes;
  machine.openable = c.openable;
  const RenderPath path = chooseRenderPath(machine);
  EXPECT_EQ(path.gpu, c.gpu);
  EXPECT_EQ(path.cairoRenderer, c.cairoRenderer);
  EXPECT_EQ(path.engineAccelerationOff, c.engineAccelerationOff);
  EXPECT_FALSE(path.reason.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseRenderPath,
    testing::Values(
        Case{"NoRenderNode", {}, {}, {}, false, true, true},
        Case{"RenderNodeOpens", {}, {kNode}, {kNode}, true, false, false},
        Case{"RenderNodeUnreadable", {}, {kNode}, {}, false, true, true},
        Case{"SecondNodeOpens", {}, {kNode, kSecond}, {kSecond}, true, false, false},
        // The person's renderer stays, also without a GPU; the engine still draws plainly.
        Case{"OwnRendererWithoutGpu", {{"GSK_RENDERER", "ngl"}}, {}, {}, false, false, true},
        Case{"OwnRendererWithGpu",
             {{"GSK_RENDERER", "cairo"}},
             {kNode},
             {kNode},
             true,
             false,
             false},
        // GTK treats an empty variable as unset, and so does the choice.
        Case{"EmptyRendererIsNoChoice", {{"GSK_RENDERER", ""}}, {}, {}, false, true, true},
        Case{"SoftwareGlForced",
             {{"LIBGL_ALWAYS_SOFTWARE", "1"}},
             {kNode},
             {kNode},
             false,
             true,
             true},
        Case{"SoftwareGlSwitchedOff",
             {{"LIBGL_ALWAYS_SOFTWARE", "0"}},
             {kNode},
             {kNode},
             true,
             false,
             false},
        // The engine's own switches are the engine's to read: the policy is left alone.
        Case{"EngineForcedOnWithoutGpu",
             {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}},
             {},
             {},
             false,
             true,
             false},
        Case{"EngineDisabledWithoutGpu",
             {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
             {},
             {},
             false,
             true,
             false},
        Case{"EngineDisabledWithGpu",
             {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
             {kNode},
             {kNode},
             true,
             false,
             false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A switch of the path that is on or off: the environment, whether a GPU is there, and what it
// must be.
struct SwitchCase {
  const char* name;
  std::map<std::string, std::string> env;
  bool gpu;
  bool on;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.name;
}

RenderPath pathFor(const SwitchCase& c) {
  FakeMachine machine;
  machine.env = c.env;
  if (c.gpu) {
    machine.nodes = {kNode};
    machine.openable = {kNode};
  }
  return chooseRenderPath(machine);
}

std::string nameOf(const testing::TestParamInfo<SwitchCase>& info) {
  return info.param.name;
}

using MallocCase = SwitchCase;
class KeepFrameBuffers : public testing::TestWithParam<SwitchCase> {};

// Without a GPU the malloc thresholds are raised, unless the person set glibc's own.
TEST_P(KeepFrameBuffers, FollowsTheMachineAndThePersonsMallocSettings) {
  EXPECT_EQ(pathFor(GetParam()).keepFrameBuffers, GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepFrameBuffers,
    testing::Values(
        MallocCase{"NoGpu", {}, false, true}, MallocCase{"Gpu", {}, true, false},
        MallocCase{"SoftwareGlForced", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true},
        // A renderer or engine switch of the person's own changes nothing here.
        MallocCase{"OwnRendererAndEngineSwitch",
                   {{"GSK_RENDERER", "gl"}, {"WEBKIT_FORCE_COMPOSITING_MODE", "1"}},
                   false,
                   true},
        MallocCase{"OwnTrimThreshold", {{"MALLOC_TRIM_THRESHOLD_", "131072"}}, false, false},
        MallocCase{"OwnMmapThreshold", {{"MALLOC_MMAP_THRESHOLD_", "131072"}}, false, false},
        MallocCase{"OwnTopPad", {{"MALLOC_TOP_PAD_", "0"}}, false, false},
        MallocCase{"OwnMmapMax", {{"MALLOC_MMAP_MAX_", "0"}}, false, false},
        MallocCase{
            "OwnMallocTunable",
            {{"GLIBC_TUNABLES", "glibc.rtld.optional_static_tls=2048:glibc.malloc.arena_max=2"}},
            false,
            false},
        // Tunables of other parts of glibc are no malloc setting.
        MallocCase{"OtherTunable",
                   {{"GLIBC_TUNABLES", "glibc.rtld.optional_static_tls=2048"}},
                   false,
                   true},
        MallocCase{"EmptyIsNoSetting",
                   {{"MALLOC_TRIM_THRESHOLD_", ""}, {"GLIBC_TUNABLES", ""}},
                   false,
                   true}),
    nameOf);

using GlCase = SwitchCase;
class ToolkitGlOff : public testing::TestWithParam<SwitchCase> {};

// GDK is told to leave GL alone only where cairo and the engine's plain drawing were chosen here,
// and never over the person's own GDK_DEBUG.
TEST_P(ToolkitGlOff, OnlyWhereTavrinChoseCairoAndPlainDrawingAndNoGdkDebugOfThePersons) {
  EXPECT_EQ(pathFor(GetParam()).toolkitGlOff, GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolkitGlOff,
    testing::Values(GlCase{"NoGpu", {}, false, true}, GlCase{"Gpu", {}, true, false},
                    GlCase{"SoftwareGlForced", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true},
                    GlCase{"OwnRenderer", {{"GSK_RENDERER", "gl"}}, false, false},
                    GlCase{"OwnGdkDebug", {{"GDK_DEBUG", "events"}}, false, false},
                    // The engine's accelerated path, forced on, draws with GL in this process.
                    GlCase{
                        "EngineForcedOn", {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, false, false},
                    GlCase{"EmptyGdkDebugIsNoSetting", {{"GDK_DEBUG", ""}}, false, true}),
    nameOf);

TEST(ChooseRenderPathReason, NamesTheNodeDrawnWith) {
  FakeMachine machine;
  machine.nodes = {kNode, kSecond};
  machine.openable = {kSecond};
  EXPECT_NE(chooseRenderPath(machine).reason.find(kSecond), std::string::npos);
}

}  // namespace
}  // namespace tavrin
