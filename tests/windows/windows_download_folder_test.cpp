// The downloads folder on Windows: names held by empty files, data written beside them, moved
// to the name without ever replacing a file.
#include "platform/windows/windows_download_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "windows_test_support.h"

namespace tavrin::testing {
namespace {

using windows::narrow;
using windows::widen;

constexpr const char* kFolder = "<folder>";

std::wstring longForm(const std::string& path) {
  return L"\\\\?\\" + widen(path);
}

void writeFile(const std::string& path, const std::string& text) {
  HANDLE h =
      ::CreateFileW(longForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << ": " << windows::systemMessage(::GetLastError());
  DWORD written = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(h);
}

std::string readFile(const std::string& path) {
  return readAll("\\\\?\\" + path);
}

// Every entry of the folder, hidden ones too, with the contents of the files.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW((longForm(dir) + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    const std::string name = narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    out[name] =
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kFolder : readFile(dir + "\\" + name);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return out;
}

FILETIME lastWrite(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ::GetFileAttributesExW(longForm(path).c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

// The naming rules live with the pages; here a name and its numbered forms are enough.
DownloadFolder::Candidates named(const std::string& stem, const std::string& ext) {
  return [stem, ext](int n) {
    return n == 0 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext;
  };
}

class WindowsDownloadFolderTest : public ::testing::Test {
 protected:
  std::unique_ptr<DownloadReservation> reserve(const std::string& stem = "README",
                                               const std::string& ext = ".md") {
    auto r = WindowsDownloadReservation::reserve(dir_.path(), named(stem, ext));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    if (!r.ok()) throw std::runtime_error("no reservation");
    return std::move(r.value());
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  TempDir dir_;
};

TEST_F(WindowsDownloadFolderTest, NamesAlreadyThereInAnyCaseAreNeverTouched) {
  struct Case {
    const char* what;
    std::vector<std::string> files;    // the person's, with their text as their name
    std::vector<std::string> folders;  // the person's
    int downloads;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"the same name", {"README.md"}, {}, 1, {"README (1).md"}},
      {"the name in another case", {"readme.MD"}, {}, 1, {"README (1).md"}},
      {"a folder of the name", {}, {"README.md"}, 1, {"README (1).md"}},
      {"one numbered name",
       {"README (1).md"},
       {},
       3,
       {"README.md", "README (2).md", "README (3).md"}},
      {"several",
       {"README.md", "readme (1).md"},
       {"README (2).MD"},
       2,
       {"README (3).md", "README (4).md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::map<std::string, std::string> expected;
    std::map<std::string, FILETIME> written;
    for (const auto& f : c.files) {
      writeFile(dir.file(f), f);
      expected[f] = f;
      written[f] = lastWrite(dir.file(f));
    }
    for (const auto& f : c.folders) {
      ASSERT_TRUE(::CreateDirectoryW(widen(dir.file(f)).c_str(), nullptr));
      expected[f] = kFolder;
    }
    std::vector<std::unique_ptr<DownloadReservation>> downloads;
    for (int i = 0; i < c.downloads; ++i) {
      auto r = WindowsDownloadReservation::reserve(dir.path(), named("README", ".md"));
      ASSERT_TRUE(r.ok()) << r.error().message;
      downloads.push_back(std::move(r.value()));
    }
    std::vector<std::string> names;
    for (const auto& d : downloads) names.push_back(d->name());
    EXPECT_EQ(names, c.names);
    // Finished in another order than started.
    for (auto d = downloads.rbegin(); d != downloads.rend(); ++d) {
      writeFile((*d)->workPath(), "data of " + (*d)->name());
      ASSERT_TRUE((*d)->commit().ok());
      EXPECT_EQ((*d)->finalPath(), dir.file((*d)->name()));
      expected[(*d)->name()] = "data of " + (*d)->name();
    }
    EXPECT_EQ(contents(dir.path()), expected);
    for (const auto& [f, time] : written) {
      const FILETIME now = lastWrite(dir.file(f));
      EXPECT_EQ(::CompareFileTime(&now, &time), 0) << f;
    }
  }
}

TEST_F(WindowsDownloadFolderTest, TheDataIsWrittenBesideAndTheNameHoldsNothingUntilTheEnd) {
  auto r = reserve();
  writeFile(r->workPath(), "half of it");
  EXPECT_EQ(readFile(r->finalPath()), "");
  const std::string work = r->workPath().substr(0, r->workPath().rfind('\\'));
  EXPECT_EQ(work.substr(0, work.rfind('\\')), dir_.path());
  const DWORD attributes = ::GetFileAttributesW(widen(work).c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  // Nothing can move the work folder away (nor put a link in its place) while it is in use.
  EXPECT_FALSE(::MoveFileExW(widen(work).c_str(), widen(file("aside")).c_str(), 0));
  EXPECT_FALSE(::RemoveDirectoryW(widen(work).c_str()));

  writeFile(r->workPath(), "all of it");
  ASSERT_TRUE(r->commit().ok());
  EXPECT_EQ(contents(dir_.path()),
            (std::map<std::string, std::string>{{"README.md", "all of it"}}));

  auto empty = reserve("empty", ".txt");
  writeFile(empty->workPath(), "");
  ASSERT_TRUE(empty->commit().ok());
  EXPECT_EQ(readFile(file("empty.txt")), "");
  EXPECT_TRUE(fileExists(file("empty.txt")));
}

TEST_F(WindowsDownloadFolderTest, AbandoningLeavesTheFolderAsItWas) {
  writeFile(file("README.md"), "mine");
  writeFile(file("other.txt"), "other");
  const auto before = contents(dir_.path());
  {
    auto dropped = reserve();
    writeFile(dropped->workPath(), "partial");
    writeFile(dropped->workPath() + ".partial", "partial");
  }
  EXPECT_EQ(contents(dir_.path()), before);

  auto r = reserve();
  writeFile(r->workPath(), "partial");
  r->abandon();
  r->abandon();
  EXPECT_EQ(contents(dir_.path()), before);
  EXPECT_FALSE(r->commit().ok());
  EXPECT_EQ(contents(dir_.path()), before);
}

// A cancelled download whose file the engine has not closed yet.
TEST_F(WindowsDownloadFolderTest, AbandoningWhileTheEngineStillHasItsFileOpen) {
  auto r = reserve();
  writeFile(r->workPath(), "partial");
  HANDLE engine = ::CreateFileW(widen(r->workPath()).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(engine, INVALID_HANDLE_VALUE);
  r->abandon();
  ::CloseHandle(engine);
  // What could not go while open goes with the next run's leftovers.
  WindowsDownloadReservation::removeLeftovers(dir_.path());
  EXPECT_EQ(contents(dir_.path()), (std::map<std::string, std::string>{}));
}

TEST_F(WindowsDownloadFolderTest, ANameTakenMeanwhileIsLeftToItsNewOwner) {
  const auto takeOvers = {
      std::pair<const char*, std::function<void(const std::string&)>>{
          "written into", [](const std::string& held) { writeFile(held, "written meanwhile"); }},
      {"replaced in another case",
       [](const std::string& held) {
         ASSERT_TRUE(::DeleteFileW(widen(held).c_str()));
         const std::string dir = held.substr(0, held.rfind('\\'));
         writeFile(dir + "\\readme.MD", "written meanwhile");
       }},
  };
  for (const auto& [what, takeOver] : takeOvers) {
    SCOPED_TRACE(what);
    TempDir dir;
    auto r = WindowsDownloadReservation::reserve(dir.path(), named("README", ".md"));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value()->name(), "README.md");
    writeFile(r.value()->workPath(), "downloaded");
    takeOver(r.value()->finalPath());
    ASSERT_TRUE(r.value()->commit().ok());
    EXPECT_EQ(r.value()->name(), "README (1).md");
    const auto after = contents(dir.path());
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(readFile(dir.file("README.md")), "written meanwhile");
    EXPECT_EQ(readFile(dir.file("README (1).md")), "downloaded");
  }

  // An abandoned one whose name was taken over keeps the newcomer's file.
  auto s = reserve("x", ".bin");
  ASSERT_TRUE(::DeleteFileW(widen(s->finalPath()).c_str()));
  writeFile(s->finalPath(), "theirs");
  s->abandon();
  EXPECT_EQ(contents(dir_.path()), (std::map<std::string, std::string>{{"x.bin", "theirs"}}));
}

TEST_F(WindowsDownloadFolderTest, ADownloadWhoseFileIsMissingIsNotSavedAndLeavesNothing) {
  writeFile(file("mine.txt"), "mine");
  for (const bool takenOver : {false, true}) {
    SCOPED_TRACE(takenOver ? "taken over" : "held");
    auto r = reserve();
    if (takenOver) writeFile(r->finalPath(), "written meanwhile");
    const Status s = r->commit();
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message.find("README.md"), std::string::npos) << s.error().message;
    std::map<std::string, std::string> expected{{"mine.txt", "mine"}};
    if (takenOver) expected["README.md"] = "written meanwhile";
    EXPECT_EQ(contents(dir_.path()), expected);
    ::DeleteFileW(widen(file("README.md")).c_str());
  }
}

TEST_F(WindowsDownloadFolderTest, CreatesAMissingFolderAndSaysWhyWhenThereIsNoPlace) {
  const std::string nested = file("a") + "\\Downloads";
  auto r = WindowsDownloadReservation::reserve(nested + "\\", named("f", ""));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value()->finalPath(), nested + "\\f");
  writeFile(r.value()->workPath(), "x");
  ASSERT_TRUE(r.value()->commit().ok());
  EXPECT_EQ(readFile(nested + "\\f"), "x");

  writeFile(file("file"), "not a folder");
  auto underFile =
      WindowsDownloadReservation::reserve(file("file") + "\\Downloads", named("f", ""));
  ASSERT_FALSE(underFile.ok());
  EXPECT_NE(underFile.error().message.find(file("file")), std::string::npos);
  EXPECT_EQ(readFile(file("file")), "not a folder");

  EXPECT_FALSE(WindowsDownloadReservation::reserve("Downloads", named("f", "")).ok());
  // Never a name that leads elsewhere: another folder, a stream of a file there, a device.
  writeFile(file("notes.txt"), "mine");
  for (const char* name : {"..\\f", "a/b", "notes.txt:hidden", "con", "NUL.txt", "f."}) {
    SCOPED_TRACE(name);
    auto bad =
        WindowsDownloadReservation::reserve(dir_.path(), [name](int) { return std::string(name); });
    EXPECT_FALSE(bad.ok());
  }
  EXPECT_EQ(contents(dir_.path()),
            (std::map<std::string, std::string>{
                {"a", kFolder}, {"file", "not a folder"}, {"notes.txt", "mine"}}));
}

TEST_F(WindowsDownloadFolderTest, WorksInAFolderDeeperThanThePathLimit) {
  std::string deep = dir_.path();
  while (deep.size() < 300) deep += "\\" + std::string(40, 'd');
  const std::string stem(150, 'n');
  auto r = WindowsDownloadReservation::reserve(deep, named(stem, ".txt"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  writeFile(r.value()->workPath(), "deep");
  ASSERT_TRUE(r.value()->commit().ok());
  EXPECT_EQ(contents(deep), (std::map<std::string, std::string>{{stem + ".txt", "deep"}}));
  r.value().reset();
  WindowsDownloadReservation::removeLeftovers(deep);
  EXPECT_EQ(contents(deep).size(), 1u);
}

// Run as a child process by the test below; ends as a crash would, mid-download.
TEST(WindowsDownloadFolderChild, ReservesTwoAndEndsAbruptly) {
  const char* dir = std::getenv("TAVRIN_LEFTOVER_DIR");
  if (dir == nullptr) GTEST_SKIP() << "only as the child of LeftoversOfARunThatEnded...";
  auto a = WindowsDownloadReservation::reserve(dir, named("README", ".md"));
  auto b = WindowsDownloadReservation::reserve(dir, named("photo", ".jpg"));
  if (!a.ok() || !b.ok()) ::TerminateProcess(::GetCurrentProcess(), 1);
  writeFile(a.value()->workPath(), "half");
  writeFile(a.value()->workPath() + ".partial", "half");
  writeFile(b.value()->finalPath(), "someone else's photo");
  ::TerminateProcess(::GetCurrentProcess(), 0);  // no destructors run
}

TEST_F(WindowsDownloadFolderTest, LeftoversOfARunThatEndedMidDownloadAreRemovedOnceEmpty) {
  writeFile(file("README.md"), "mine");
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TAVRIN_LEFTOVER_DIR", widen(dir_.path()).c_str()));
  const int code = runProcess(
      narrow(self), {"--gtest_filter=WindowsDownloadFolderChild.ReservesTwoAndEndsAbruptly"});
  ::SetEnvironmentVariableW(L"TAVRIN_LEFTOVER_DIR", nullptr);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(readFile(file("README (1).md")), "");
  EXPECT_TRUE(fileExists(file("README (1).md")));
  EXPECT_EQ(contents(dir_.path()).size(), 5u);  // two held names, two work folders, mine

  WindowsDownloadReservation::removeLeftovers(dir_.path());
  EXPECT_EQ(contents(dir_.path()), (std::map<std::string, std::string>{
                                       {"README.md", "mine"},
                                       {"photo.jpg", "someone else's photo"},
                                   }));
}

TEST(WindowsDownloadFolder, IsTheDownloadsKnownFolder) {
  WindowsDownloadFolder folder;
  Result<std::string> dir = folder.directory();
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(dir.value().substr(1, 2), ":\\") << dir.value();
  EXPECT_EQ(dir.value().substr(dir.value().rfind('\\') + 1), "Downloads") << dir.value();
}

}  // namespace
}  // namespace tavrin::testing
