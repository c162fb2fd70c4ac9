/*
 * Checks which documents folder the service reports for different user-dirs.dirs files and values
 * of HOME. The suite points both variables at a temporary tree before the first query; each case
 * then rewrites the file, makes GLib reload it and asks through query, which drives a ManualLoop
 * until the answer arrives. The cases share this process-wide state, so they cannot run in
 * parallel threads.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/linux/xdg_documents_dir.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// GLib reads HOME and XDG_CONFIG_HOME once per process, so they are fixed for the whole suite;
// each case only rewrites user-dirs.dirs.
class XdgDocumentsDirectoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("tavrin-docs-" + std::to_string(getpid())));
    fs::create_directories(*root_ / "home");
    fs::create_directories(*root_ / "config");
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  // FailsWithoutHome unsets or spoils HOME, and the next case would inherit that.
  void TearDown() override { setenv("HOME", home().c_str(), 1); }

  static std::string home() { return (*root_ / "home").string(); }

  static void writeUserDirs(const std::optional<std::string>& text) {
    const fs::path file = *root_ / "config" / "user-dirs.dirs";
    if (text) {
      std::ofstream(file) << *text;
    } else {
      fs::remove(file);
    }
    // GLib caches the special directories; without the reload a case would see the folders of the
    // one before.
    g_reload_user_special_dirs_cache();
  }

  static Result<std::string> query() {
    testing::ManualLoop loop;
    XdgDocumentsDirectory dir(loop);
    std::optional<Result<std::string>> got;
    dir.query([&](Result<std::string> r) { got = std::move(r); });
    EXPECT_FALSE(got.has_value()) << "answered re-entrantly";
    loop.runPending();
    // An answer that never came turns into an error, so the caller's check fails instead of
    // reading an empty optional.
    return got.value_or(Error::generic("no answer"));
  }

  // A pointer made and deleted by the suite's hooks, so the folder outlives the fixture object
  // that each test gets.
  static fs::path* root_;
};

fs::path* XdgDocumentsDirectoryTest::root_ = nullptr;

TEST_F(XdgDocumentsDirectoryTest, ConfiguredDirectoryOrHomeDocuments) {
  const struct {
    std::optional<std::string> userDirs;
    std::string expected;  // "~" stands for HOME
  } cases[] = {
      {std::nullopt, "~/Documents"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "~/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "~/Papers"},
      {"XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n", "/srv/shared docs"},
      // "$HOME/" is how a user turns the directory off; GLib then answers HOME itself.
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "~/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "~/Documents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userDirs.value_or("(no user-dirs.dirs)"));
    writeUserDirs(c.userDirs);
    std::string expected = c.expected;
    // "~/Papers" loses its first character and becomes the home path followed by "/Papers";
    // absolute paths stay as they are.
    if (expected[0] == '~') expected = home() + expected.substr(1);
    auto result = query();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value(), expected);
  }
}

TEST_F(XdgDocumentsDirectoryTest, FailsWithoutHome) {
  writeUserDirs(std::nullopt);
  // The cast gives all three elements one type, which the braced list needs; a plain nullptr would
  // not compile.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    SCOPED_TRACE(value != nullptr ? value : "(unset)");
    value != nullptr ? setenv("HOME", value, 1) : unsetenv("HOME");
    auto result = query();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, Error::Kind::Generic);
    EXPECT_EQ(result.error().message, "Unable to get application documents directory");
  }
}

}  // namespace
}  // namespace tavrin
