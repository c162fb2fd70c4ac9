#include "platform/linux/download_destination.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Every entry of the folder, hidden ones too, with the contents of the regular files.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename().string()] = e.is_regular_file() ? readFile(e.path()) : "<folder>";
  }
  return out;
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The naming rules live with the pages; here a name and its numbered forms are enough.
PosixDownloadReservation::Candidates named(const std::string& stem, const std::string& ext) {
  return [stem, ext](int n) {
    return n == 0 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext;
  };
}

class DownloadReservationTest : public ::testing::Test {
 protected:
  DownloadReservationTest() {
    char pattern[] = "/tmp/tavrin-dl-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    char other[] = "/tmp/tavrin-dl-mine-XXXXXX";
    mine_ = mkdtemp(other);
  }
  ~DownloadReservationTest() override {
    fs::remove_all(dir_);
    fs::remove_all(mine_);
  }

  // A folder of the person's outside the downloads folder; what it holds afterwards must match.
  std::map<std::string, std::string> fillMine() {
    writeFile(mine_ / "README.md", "my own notes\n");
    writeFile(mine_ / "thesis.txt", "chapter one\n");
    // Looks like a work folder's record of its reservation, naming a file of the person's.
    writeFile(mine_ / ".reserved", "notes.txt");
    return contents(mine_);
  }

  PosixDownloadReservation reserve(const std::string& stem = "README",
                                   const std::string& ext = ".md") {
    Result<PosixDownloadReservation> r =
        PosixDownloadReservation::reserve(dir_.string(), named(stem, ext));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    if (!r.ok()) throw std::runtime_error("no reservation");
    return std::move(r.value());
  }

  fs::path dir_;
  fs::path mine_;
};

TEST_F(DownloadReservationTest, AnExistingFileStaysByteIdenticalAndTheDownloadGetsANewName) {
  writeFile(dir_ / "README.md", "my own notes\n");
  struct stat before {};
  ASSERT_EQ(stat((dir_ / "README.md").c_str(), &before), 0);

  PosixDownloadReservation r = reserve();
  EXPECT_EQ(r.name(), "README (1).md");
  EXPECT_EQ(r.finalPath(), (dir_ / "README (1).md").string());
  writeFile(r.workPath(), "the site's file\n");
  ASSERT_TRUE(r.commit().ok());

  EXPECT_EQ(contents(dir_), (std::map<std::string, std::string>{
                                {"README.md", "my own notes\n"},
                                {"README (1).md", "the site's file\n"},
                            }));
  struct stat after {};
  ASSERT_EQ(stat((dir_ / "README.md").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(DownloadReservationTest, DownloadsOfOneNameAtOnceGetNamesOfTheirOwn) {
  writeFile(dir_ / "README (1).md", "kept");
  PosixDownloadReservation a = reserve();
  PosixDownloadReservation b = reserve();
  PosixDownloadReservation c = reserve();
  EXPECT_EQ(a.name(), "README.md");
  EXPECT_EQ(b.name(), "README (2).md");
  EXPECT_EQ(c.name(), "README (3).md");
  writeFile(a.workPath(), "a");
  writeFile(b.workPath(), "b");
  writeFile(c.workPath(), "c");
  // Finished in another order than started.
  ASSERT_TRUE(c.commit().ok());
  ASSERT_TRUE(a.commit().ok());
  ASSERT_TRUE(b.commit().ok());
  EXPECT_EQ(contents(dir_), (std::map<std::string, std::string>{{"README (1).md", "kept"},
                                                                {"README.md", "a"},
                                                                {"README (2).md", "b"},
                                                                {"README (3).md", "c"}}));
}

TEST_F(DownloadReservationTest, TheFinalNameNeverHoldsPartOfTheData) {
  PosixDownloadReservation r = reserve();
  writeFile(r.workPath(), "half of it");
  // A reader (or a crash) now sees an empty file under the final name, never half a file.
  EXPECT_EQ(readFile(r.finalPath()), "");
  EXPECT_NE(fs::path(r.workPath()).parent_path(), dir_);
  EXPECT_EQ(fs::path(r.workPath()).parent_path().parent_path(), dir_);
}

TEST_F(DownloadReservationTest, AbandoningLeavesTheFolderAsItWas) {
  writeFile(dir_ / "README.md", "mine");
  writeFile(dir_ / "other.txt", "other");
  const auto before = contents(dir_);
  {
    PosixDownloadReservation dropped = reserve();
    writeFile(dropped.workPath(), "partial");
    writeFile(dropped.workPath() + ".wkdownload", "partial");
  }
  EXPECT_EQ(contents(dir_), before);

  PosixDownloadReservation r = reserve();
  writeFile(r.workPath(), "partial");
  r.abandon();
  r.abandon();
  EXPECT_EQ(contents(dir_), before);
  EXPECT_FALSE(r.commit().ok());
  EXPECT_EQ(contents(dir_), before);
}

TEST_F(DownloadReservationTest, AReservationTakenOverMeanwhileIsLeftToItsNewOwner) {
  PosixDownloadReservation r = reserve();
  ASSERT_EQ(r.name(), "README.md");
  writeFile(r.workPath(), "downloaded");
  // Someone writes their own file under the name before the download ends.
  writeFile(r.finalPath(), "written meanwhile");
  ASSERT_TRUE(r.commit().ok());
  EXPECT_EQ(r.name(), "README (1).md");
  EXPECT_EQ(contents(dir_), (std::map<std::string, std::string>{
                                {"README.md", "written meanwhile"},
                                {"README (1).md", "downloaded"},
                            }));

  // And an abandoned one whose name was taken over keeps the newcomer's file.
  PosixDownloadReservation s = reserve("x", ".bin");
  fs::remove(s.finalPath());
  writeFile(s.finalPath(), "theirs");
  s.abandon();
  EXPECT_EQ(readFile(dir_ / "x.bin"), "theirs");
}

TEST_F(DownloadReservationTest, AnEmptyDownloadIsAnEmptyFile) {
  PosixDownloadReservation r = reserve("empty", ".txt");
  writeFile(r.workPath(), "");
  ASSERT_TRUE(r.commit().ok());
  EXPECT_EQ(contents(dir_), (std::map<std::string, std::string>{{"empty.txt", ""}}));
}

// The engine reported the download finished, but its file is not there: nothing was saved.
TEST_F(DownloadReservationTest, ADownloadWhoseFileIsMissingIsNotSavedAndLeavesNothing) {
  writeFile(dir_ / "mine.txt", "mine");
  const auto before = contents(dir_);
  for (const bool takenOver : {false, true}) {
    PosixDownloadReservation r = reserve();
    writeFile(r.workPath(), "the site's file");
    fs::remove(r.workPath());
    if (takenOver) writeFile(r.finalPath(), "written meanwhile");
    const Status s = r.commit();
    ASSERT_FALSE(s.ok()) << "taken over: " << takenOver;
    EXPECT_NE(s.error().message.find("README.md"), std::string::npos) << s.error().message;
    auto expected = before;
    if (takenOver) expected["README.md"] = "written meanwhile";
    EXPECT_EQ(contents(dir_), expected) << "taken over: " << takenOver;
    fs::remove(dir_ / "README.md");
  }
}

// Something that can write in the downloads folder puts a link to a folder of the person's in
// the place of a running download's work folder: removed, or moved aside with the data in it.
TEST_F(DownloadReservationTest, AWorkFolderSwappedForALinkLeavesTheLinkedFolderAsItWas) {
  using Ending = std::function<void(std::optional<PosixDownloadReservation>&, bool movedAside)>;
  const std::pair<const char*, Ending> endings[] = {
      {"abandoned", [](auto& r, bool) { r->abandon(); }},
      {"dropped", [](auto& r, bool) { r.reset(); }},
      {"committed",
       [this](auto& r, bool movedAside) {
         // Moved aside, our folder still holds the data, and that is what gets the name.
         EXPECT_EQ(r->commit().ok(), movedAside);
         if (movedAside) {
           EXPECT_EQ(readFile(dir_ / "README.md"), "the site's file");
         }
       }},
  };
  const std::size_t descriptors = openDescriptors();
  for (const bool movedAside : {false, true}) {
    for (const auto& [what, end] : endings) {
      SCOPED_TRACE(std::string(what) + (movedAside ? ", moved aside" : ", removed"));
      const auto mine = fillMine();
      std::optional<PosixDownloadReservation> r(reserve());
      writeFile(r->workPath(), "the site's file");
      const fs::path work = fs::path(r->workPath()).parent_path();
      if (movedAside) {
        fs::rename(work, dir_ / ".aside");
      } else {
        fs::remove_all(work);
      }
      fs::create_directory_symlink(mine_, work);

      end(r, movedAside);
      r.reset();
      EXPECT_EQ(contents(mine_), mine);
      EXPECT_EQ(openDescriptors(), descriptors) << "the folders are closed again";
      if (!(movedAside && std::string(what) == "committed")) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "README.md")));
      }
      // Links go, not what they point to.
      std::vector<fs::path> left;
      for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path());
      for (const fs::path& p : left) fs::remove_all(p);
    }
  }
}

TEST_F(DownloadReservationTest, TheDownloadsFolderMayBeALinkOfThePersonsOwn) {
  // As a Downloads on another disk: the link is the person's, not something in the folder.
  fs::create_directory(dir_ / "disk");
  fs::create_directory_symlink(dir_ / "disk", dir_ / "Downloads");
  Result<PosixDownloadReservation> r =
      PosixDownloadReservation::reserve((dir_ / "Downloads").string(), named("f", ""));
  ASSERT_TRUE(r.ok()) << r.error().message;
  writeFile(r.value().workPath(), "x");
  ASSERT_TRUE(r.value().commit().ok());
  EXPECT_EQ(contents(dir_ / "disk"), (std::map<std::string, std::string>{{"f", "x"}}));
}

TEST_F(DownloadReservationTest, CreatesAMissingFolder) {
  const fs::path nested = dir_ / "a" / "Downloads";
  Result<PosixDownloadReservation> r =
      PosixDownloadReservation::reserve(nested.string(), named("f", ""));
  ASSERT_TRUE(r.ok()) << r.error().message;
  writeFile(r.value().workPath(), "x");
  ASSERT_TRUE(r.value().commit().ok());
  EXPECT_EQ(readFile(nested / "f"), "x");
}

TEST_F(DownloadReservationTest, SaysWhyWhenThereIsNoPlace) {
  writeFile(dir_ / "file", "not a folder");
  Result<PosixDownloadReservation> r =
      PosixDownloadReservation::reserve((dir_ / "file" / "Downloads").string(), named("f", ""));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("Not a directory"), std::string::npos) << r.error().message;
  EXPECT_EQ(readFile(dir_ / "file"), "not a folder");

  Result<PosixDownloadReservation> relative =
      PosixDownloadReservation::reserve("Downloads", named("f", ""));
  EXPECT_FALSE(relative.ok());
  Result<PosixDownloadReservation> badName =
      PosixDownloadReservation::reserve(dir_.string(), [](int) { return std::string("../f"); });
  EXPECT_FALSE(badName.ok());
  EXPECT_EQ(contents(dir_).size(), 1u);
}

TEST_F(DownloadReservationTest, LeftoversOfARunThatEndedMidDownloadAreRemovedOnceEmpty) {
  writeFile(dir_ / "README.md", "mine");
  // A run that ends (as in a crash) with two downloads under way, one of whose names was
  // meanwhile written by someone else.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto a = PosixDownloadReservation::reserve(dir_.string(), named("README", ".md"));
    auto b = PosixDownloadReservation::reserve(dir_.string(), named("photo", ".jpg"));
    if (!a.ok() || !b.ok()) _exit(1);
    writeFile(a.value().workPath(), "half");
    writeFile(a.value().workPath() + ".wkdownload", "half");
    writeFile(b.value().finalPath(), "someone else's photo");
    _exit(0);  // no destructors run
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(dir_ / "README (1).md"), "");
  EXPECT_EQ(contents(dir_).size(), 5u);  // two reservations, two work folders, mine

  PosixDownloadReservation::removeLeftovers(dir_.string());
  EXPECT_EQ(contents(dir_), (std::map<std::string, std::string>{
                                {"README.md", "mine"},
                                {"photo.jpg", "someone else's photo"},
                            }));
}

// A leftover work folder that something in the downloads folder keeps swapping with a link to
// a folder of the person's, while the leftovers are cleared again and again.
TEST_F(DownloadReservationTest, ClearingLeftoversNeverFollowsALinkSwappedInForAWorkFolder) {
  const auto mine = fillMine();
  writeFile(dir_ / "notes.txt", "");  // the person's own empty file
  const fs::path work = dir_ / ".tavrin-download-AbC123";
  const fs::path spare = dir_ / "spare";
  fs::create_directory_symlink(mine_, spare);

  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    // Fails harmlessly while the real folder is gone.
    while (!stop) renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
  });
  for (int round = 0; round < 20000; ++round) {
    // A new real leftover at whichever of the two names is free.
    if (mkdir(work.c_str(), 0700) != 0) mkdir(spare.c_str(), 0700);
    PosixDownloadReservation::removeLeftovers(dir_.string());
  }
  stop = true;
  swapper.join();

  EXPECT_EQ(contents(mine_), mine);
  EXPECT_TRUE(fs::exists(dir_ / "notes.txt"));
}

// GLib reads HOME and XDG_CONFIG_HOME once per process; each case rewrites user-dirs.dirs.
class DownloadDirectoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/tavrin-dl-dirs-XXXXXX";
    root_ = new fs::path(mkdtemp(pattern));
    fs::create_directories(*root_ / "home");
    fs::create_directories(*root_ / "config");
    setenv("HOME", (*root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  static std::string home() { return (*root_ / "home").string(); }
  static std::string resolved(const std::optional<std::string>& userDirs) {
    const fs::path file = *root_ / "config" / "user-dirs.dirs";
    if (userDirs) {
      writeFile(file, *userDirs);
    } else {
      fs::remove(file);
    }
    g_reload_user_special_dirs_cache();
    Result<std::string> r = downloadDirectory();
    return r.ok() ? r.value() : "error: " + r.error().message;
  }
  static fs::path* root_;
};

fs::path* DownloadDirectoryTest::root_ = nullptr;

TEST_F(DownloadDirectoryTest, IsTheXdgDownloadDirectoryElseDownloadsAtHome) {
  // In this order: GLib keeps a folder it has read once when a later file no longer names it.
  EXPECT_EQ(resolved(std::nullopt), home() + "/Downloads");
  EXPECT_EQ(resolved("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"), home() + "/Downloads");
  // "$HOME/" is how a person turns the folder off.
  EXPECT_EQ(resolved("XDG_DOWNLOAD_DIR=\"$HOME/\"\n"), home() + "/Downloads");
  EXPECT_EQ(resolved("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"), home() + "/Fetched");
  EXPECT_EQ(resolved("XDG_DOWNLOAD_DIR=\"/srv/incoming/\"\n"), "/srv/incoming");
}

}  // namespace
}  // namespace tavrin
