// Finding and loading the web module: never from the current folder, never one built for another
// version of the program.
#include "app/web_module_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/app_config.h"
#include "storage/box_store.h"
#include "support/fake_navigator.h"
#include "support/manual_loop.h"
#include "support/no_launcher.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

using testing::NoLauncher;

TEST(WebModuleLoader, AModuleBuiltForAnotherVersionIsRefusedAndNeverCalled) {
  testing::ManualLoop loop;
  storage::BoxStore store{loop};
  testing::FakeNavigator navigator;
  NoLauncher launcher;
  const AppConfig config{"https://home.test/", "home.test", "https://fb.test/"};
  const WebModuleDeps deps{
      ScreenServices{config, navigator, store, launcher, loop, [](auto done) { done(true); }}};

  // Their makers abort: a test that gets past loadWebModule has not called them.
  auto other = loadWebModule({TAVRIN_FAKE_MODULE_OTHER_INTERFACE}, deps);
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().message.find("built for another version of Tavrin"), std::string::npos)
      << other.error().message;
  auto none = loadWebModule({TAVRIN_FAKE_MODULE_NO_INTERFACE}, deps);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message.find("does not say which version"), std::string::npos)
      << none.error().message;
}

TEST(WebModuleLoader, WithoutItsOwnFolderTheProgramLooksNowhere) {
  const fs::path dir = fs::temp_directory_path() / ("tavrin-self-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::create_symlink("/opt/tavrin/bin/tavrin", dir / "exe");
  EXPECT_EQ(programDirectory((dir / "exe").c_str()), "/opt/tavrin/bin");
  // Unreadable (no /proc, say): nothing, where the current folder was taken before.
  EXPECT_EQ(programDirectory((dir / "missing").c_str()), std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrin
