#include "platform/linux/linux_machine_graphics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

class LinuxMachineGraphicsTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-dri-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string touch(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path).put('\0');
    return path;
  }
  std::string dir_;
};

TEST_F(LinuxMachineGraphicsTest, ListsOnlyRenderNodesLowestFirst) {
  const std::string second = touch("renderD129");
  const std::string first = touch("renderD128");
  touch("card0");  // the display node: drawing needs no mode setting
  LinuxMachineGraphics machine(dir_);
  EXPECT_EQ(machine.renderNodes(), (std::vector<std::string>{first, second}));
  EXPECT_TRUE(machine.canOpen(first));
  EXPECT_FALSE(machine.canOpen(dir_ + "/renderD130"));
}

TEST_F(LinuxMachineGraphicsTest, NoDirectoryMeansNoNodes) {
  EXPECT_TRUE(LinuxMachineGraphics(dir_ + "/absent").renderNodes().empty());
}

TEST_F(LinuxMachineGraphicsTest, ANodeWithoutPermissionCannotBeOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens every file";
  const std::string node = touch("renderD128");
  ASSERT_EQ(chmod(node.c_str(), 0), 0);
  EXPECT_FALSE(LinuxMachineGraphics(dir_).canOpen(node));
}

TEST(LinuxMachineGraphicsEnvironment, TellsUnsetFromEmpty) {
  LinuxMachineGraphics machine;
  unsetenv("TAVRIN_TEST_SWITCH");
  EXPECT_EQ(machine.environment("TAVRIN_TEST_SWITCH"), std::nullopt);
  setenv("TAVRIN_TEST_SWITCH", "", 1);
  EXPECT_EQ(machine.environment("TAVRIN_TEST_SWITCH"), std::string());
  unsetenv("TAVRIN_TEST_SWITCH");
}

}  // namespace
}  // namespace tavrin
