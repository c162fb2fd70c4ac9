#include "platform/linux/page_memory_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>

namespace tavrin {
namespace {

// The value of a "Key:<spaces>number" line of a status text, or nothing.
std::optional<uint64_t> field(std::string_view text, std::string_view key) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') {
      continue;
    }
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    uint64_t value = 0;
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
      if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(line[digits] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The "Name:" line's text (the kernel escapes none of what a process may call itself but
// newlines and backslashes, which no name compared here holds).
std::string_view nameIn(std::string_view status) {
  constexpr std::string_view key = "Name:\t";
  if (status.substr(0, key.size()) != key) return {};
  status.remove_prefix(key.size());
  return status.substr(0, status.find('\n'));
}

// The whole of a small file under /proc, or nothing.
std::optional<std::string> readSmall(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The children of every thread of `pid`, from the kernel's lists.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const auto list = readSmall(tasks + "/" + entry->d_name + "/children");
    if (!list) continue;
    const char* at = list->c_str();
    char* end = nullptr;
    for (long child = std::strtol(at, &end, 10); end != at; child = std::strtol(at, &end, 10)) {
      if (child > 0) children.push_back(static_cast<pid_t>(child));
      at = end;
    }
  }
  ::closedir(dir);
  return children;
}

// A handle on the process itself, so that the signal reaches the process whose status was read
// even if it ends and its number is given to another meanwhile. -1 where the kernel has none
// (before 5.3): the number is used then.
int openProcess(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void endProcess(int handle, pid_t pid) {
#ifdef SYS_pidfd_send_signal
  if (handle >= 0) {
    ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    return;
  }
#endif
  (void)handle;
  ::kill(pid, SIGKILL);
}

}  // namespace

std::optional<uint64_t> ownMemoryKiB(std::string_view status) {
  const auto anonymous = field(status, "RssAnon");
  if (!anonymous) return std::nullopt;
  return *anonymous + field(status, "VmSwap").value_or(0);
}

PageMemoryWatch::PageMemoryWatch(uint64_t limitKiB, Options options)
    : limitKiB_(limitKiB), options_(std::move(options)) {
  if (options_.root == 0) options_.root = ::getpid();
  if (options_.everySeconds > 0) {
    timer_ = g_timeout_add_seconds(options_.everySeconds, &PageMemoryWatch::onTimer, this);
  }
}

PageMemoryWatch::~PageMemoryWatch() {
  if (timer_ != 0) g_source_remove(timer_);
}

int PageMemoryWatch::onTimer(void* self) {
  static_cast<PageMemoryWatch*>(self)->checkNow();
  return G_SOURCE_CONTINUE;
}

bool PageMemoryWatch::canSeeChildren() {
  const std::string self = std::to_string(::getpid());
  return ::access(("/proc/" + self + "/task/" + self + "/children").c_str(), R_OK) == 0;
}

std::vector<pid_t> PageMemoryWatch::checkNow() {
  std::vector<pid_t> ended;
  const int64_t now = g_get_monotonic_time();
  if (searchDue_ || now - lastSearchUs_ >= int64_t{options_.lookAgainSeconds} * G_USEC_PER_SEC) {
    search(ended);
    return ended;
  }
  std::vector<Found> kept;
  for (const Found& found : found_) {
    const int handle = openProcess(found.pid);
    const auto status = readSmall("/proc/" + std::to_string(found.pid) + "/status");
    const Outcome outcome = check(found, status.value_or(""));
    if (outcome == Outcome::Over) {
      endProcess(handle, found.pid);
      ended.push_back(found.pid);
    } else if (outcome == Outcome::Within) {
      kept.push_back(found);
    } else {
      searchDue_ = true;  // gone, and maybe another has taken its place
    }
    if (handle >= 0) ::close(handle);
  }
  found_ = std::move(kept);
  if (!ended.empty()) lastEndedUs_ = g_get_monotonic_time();
  return ended;
}

PageMemoryWatch::Outcome PageMemoryWatch::check(const Found& found, const std::string& status) {
  // Still the child found (its number was not given to another process meanwhile), by the name.
  if (field(status, "PPid") != static_cast<uint64_t>(found.parent) ||
      nameIn(status) != options_.processName) {
    return Outcome::Other;
  }
  const auto used = ownMemoryKiB(status);
  return used && *used > limitKiB_ ? Outcome::Over : Outcome::Within;
}

// The tree is small (the sandbox's launchers, the engine's processes) and walked whole.
void PageMemoryWatch::search(std::vector<pid_t>& ended) {
  searchDue_ = false;
  lastSearchUs_ = g_get_monotonic_time();
  found_.clear();
  std::deque<Found> next;
  for (pid_t child : childrenOf(options_.root)) next.push_back({child, options_.root});
  while (!next.empty()) {
    const Found candidate = next.front();
    next.pop_front();
    // Opened before the status is read, so that the signal reaches the process read.
    const int handle = openProcess(candidate.pid);
    const auto status = readSmall("/proc/" + std::to_string(candidate.pid) + "/status");
    switch (check(candidate, status.value_or(""))) {
      case Outcome::Over:
        endProcess(handle, candidate.pid);
        ended.push_back(candidate.pid);
        break;
      case Outcome::Within:
        found_.push_back(candidate);
        break;
      case Outcome::Other:  // the web processes may be beneath it
        if (field(status.value_or(""), "PPid") == static_cast<uint64_t>(candidate.parent)) {
          for (pid_t child : childrenOf(candidate.pid)) next.push_back({child, candidate.pid});
        }
        break;
    }
    if (handle >= 0) ::close(handle);
  }
  if (!ended.empty()) lastEndedUs_ = g_get_monotonic_time();
}

bool PageMemoryWatch::endedOneWithin(double seconds) const {
  return lastEndedUs_ >= 0 &&
         g_get_monotonic_time() - lastEndedUs_ <= static_cast<int64_t>(seconds * G_USEC_PER_SEC);
}

}  // namespace tavrin
