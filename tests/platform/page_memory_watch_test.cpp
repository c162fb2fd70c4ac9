#include "platform/linux/page_memory_watch.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace tavrin {
namespace {

struct StatusCase {
  const char* what;
  const char* status;
  std::optional<uint64_t> kib;
};

class OwnMemory : public ::testing::TestWithParam<StatusCase> {};

TEST_P(OwnMemory, IsResidentAnonymousMemoryAndSwap) {
  EXPECT_EQ(ownMemoryKiB(GetParam().status), GetParam().kib);
}

INSTANTIATE_TEST_SUITE_P(
    Status, OwnMemory,
    ::testing::Values(
        StatusCase{"both", "Name:\tx\nVmRSS:\t  9000 kB\nRssAnon:\t    1234 kB\nVmSwap:\t 100 kB\n",
                   1334},
        StatusCase{"no swap line", "VmRSS:\t9000 kB\nRssAnon:\t1234 kB\n", 1234},
        StatusCase{"last line without newline", "RssFile:\t5 kB\nRssAnon:\t77 kB", 77},
        StatusCase{"no anonymous line (an old kernel)", "VmRSS:\t9000 kB\nVmSwap:\t10 kB\n",
                   std::nullopt},
        StatusCase{"keys only match whole, at a line's start",
                   "XRssAnon:\t5 kB\nRssAnonymous:\t6 kB\nRssAnon:\t7 kB\n", 7},
        StatusCase{"no number", "RssAnon:\t kB\n", std::nullopt},
        StatusCase{"a number too large", "RssAnon:\t99999999999999999999999 kB\n", std::nullopt},
        StatusCase{"empty", "", std::nullopt}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

// Test processes: each takes a name and touches `mib` MiB of memory of its own, says who it is
// and waits; for each byte that comes through `grow` (when given), it touches 96 MiB more. After
// fork only calls that are safe there are made.
struct Ready {
  pid_t pid;
  int tag;
};

void touch(size_t mib) {
  const size_t size = mib << 20;
  if (size == 0) return;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory != MAP_FAILED) std::memset(memory, 1, size);
}

[[noreturn]] void becomeHolder(const char* name, size_t mib, int ready, int tag, int grow) {
  ::prctl(PR_SET_NAME, name);
  touch(mib);
  const Ready self{::getpid(), tag};
  (void)!::write(ready, &self, sizeof self);
  char byte = 0;
  while (grow >= 0 && ::read(grow, &byte, 1) == 1) touch(96);
  for (;;) ::pause();
}

void startHolder(const char* name, size_t mib, int ready, int tag, int grow = -1) {
  if (::fork() == 0) becomeHolder(name, mib, ready, tag, grow);
}

bool gone(pid_t pid) {  // ended and reaped, or ended and waiting to be
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

bool goneWithin(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A tree as the engine's sandbox makes it: a child of this process by the watched name, and a
// launcher (in a process group of its own) with grandchildren of that name and another.
class PageMemoryWatchTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "testpage";

  // A child starts with what this process holds (under a sanitizer, much): the limit is set
  // halfway between a child that touched 1 MiB more and one that touched 96.
  static uint64_t limitKiB() {
    std::ifstream file("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    return ownMemoryKiB(status).value_or(0) + 48 * 1024;
  }

  void SetUp() override {
    if (!PageMemoryWatch::canSeeChildren()) GTEST_SKIP() << "this kernel lists no children";
    ASSERT_EQ(::pipe(ready_), 0);
    ASSERT_EQ(::pipe(grow_), 0);
    startHolder(kName, 96, ready_[1], 0);
    launcher_ = ::fork();
    if (launcher_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_NAME, "launcher");
      startHolder(kName, 96, ready_[1], 1);
      startHolder(kName, 1, ready_[1], 2, grow_[0]);
      startHolder("testother", 96, ready_[1], 3);
      for (;;) {
        if (::wait(nullptr) < 0 && errno == ECHILD) ::pause();
      }
    }
    pid_t* byTag[] = {&direct_, &hungry_, &quiet_, &other_};
    for (int i = 0; i < 4; ++i) {
      Ready got{};
      ASSERT_EQ(::read(ready_[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
      ASSERT_TRUE(got.tag >= 0 && got.tag < 4);
      *byTag[got.tag] = got.pid;
    }
  }

  // A child by the watched name, over the limit, started now.
  pid_t startLate() {
    startHolder(kName, 96, ready_[1], 4);
    Ready got{};
    if (::read(ready_[0], &got, sizeof got) != static_cast<ssize_t>(sizeof got)) return 0;
    return late_ = got.pid;
  }

  void TearDown() override {
    if (launcher_ > 0) {
      ::kill(-launcher_, SIGKILL);
      ::waitpid(launcher_, nullptr, 0);
    }
    for (pid_t child : {direct_, late_}) {
      if (child <= 0) continue;
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    for (int fd : {ready_[0], ready_[1], grow_[0], grow_[1]}) ::close(fd);
  }

  const uint64_t limitKiB_ = limitKiB();
  int ready_[2] = {-1, -1};
  int grow_[2] = {-1, -1};
  pid_t direct_ = 0, launcher_ = 0, hungry_ = 0, quiet_ = 0, other_ = 0, late_ = 0;
};

TEST_F(PageMemoryWatchTest, EndsOnlyThoseOfItsNameOverTheLimitAtAnyDepth) {
  PageMemoryWatch watch(limitKiB_, {.processName = kName, .everySeconds = 0});
  EXPECT_FALSE(watch.endedOneWithin(60));
  std::vector<pid_t> ended = watch.checkNow();
  std::sort(ended.begin(), ended.end());
  std::vector<pid_t> expected{direct_, hungry_};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ended, expected);
  EXPECT_TRUE(watch.endedOneWithin(60));
  EXPECT_TRUE(goneWithin(direct_, std::chrono::seconds(5)));
  EXPECT_TRUE(goneWithin(hungry_, std::chrono::seconds(5)));
  EXPECT_FALSE(gone(quiet_)) << "under the limit";
  EXPECT_FALSE(gone(other_)) << "another name";
  EXPECT_FALSE(gone(launcher_));
  EXPECT_TRUE(watch.checkNow().empty());
}

// Between two searches only the processes found are read: one that grows past the limit is
// ended at the next check; a new one waits for the next search.
TEST_F(PageMemoryWatchTest, ChecksWhatItFoundAndSearchesAgainWhenTold) {
  PageMemoryWatch watch(limitKiB_,
                        {.processName = kName, .everySeconds = 0, .lookAgainSeconds = 3600});
  ASSERT_EQ(watch.checkNow().size(), 2u);
  ASSERT_EQ(::write(grow_[1], "+", 1), 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<pid_t> ended;
  while (ended.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ended = watch.checkNow();
  }
  EXPECT_EQ(ended, std::vector<pid_t>{quiet_}) << "once it grew";
  EXPECT_TRUE(goneWithin(quiet_, std::chrono::seconds(5)));

  const pid_t late = startLate();
  ASSERT_GT(late, 0);
  EXPECT_TRUE(watch.checkNow().empty()) << "found before the next search";
  watch.processesMayHaveChanged();
  EXPECT_EQ(watch.checkNow(), std::vector<pid_t>{late});
  EXPECT_TRUE(goneWithin(late, std::chrono::seconds(5)));
  EXPECT_FALSE(gone(other_));
}

TEST_F(PageMemoryWatchTest, ChecksOnItsOwnWhileTheLoopRuns) {
  PageMemoryWatch watch(limitKiB_, {.processName = kName, .everySeconds = 1});
  EXPECT_TRUE(goneWithin(hungry_, std::chrono::seconds(5)));
  EXPECT_TRUE(watch.endedOneWithin(60));
  EXPECT_FALSE(gone(quiet_));
}

}  // namespace
}  // namespace tavrin
