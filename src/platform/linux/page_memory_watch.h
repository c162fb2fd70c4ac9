#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The memory a process holds for itself, in KiB, from the text of its /proc/PID/status: its
// resident anonymous memory and what of its memory is swapped out. What a runaway page takes
// without end is of this kind; the libraries and files it maps are not. Nothing when the text
// has no resident anonymous memory (not a status file, or a kernel before 4.5).
std::optional<uint64_t> ownMemoryKiB(std::string_view status);

// Ends those of this process's descendants with a given name (the engine's web processes, under
// its sandbox) whose own memory (above) has passed a limit, every few seconds while it exists.
//
// The engine can do this itself, but measures a process by reading its whole memory map: some
// 20 ms of the process's CPU each time on a small machine, which every ten seconds was most of
// what a window with an idle page cost. The kernel keeps the figure read here as counters. The
// engine's own measure then only needs to run rarely.
//
// Finding the processes means reading a list of children for every thread of every process in
// the tree, some forty files: that is done at the first check, after processesMayHaveChanged(),
// when a process found has gone, and every half minute; the checks between read one file for
// each process found.
class PageMemoryWatch {
 public:
  struct Options {
    pid_t root = 0;                               // 0: this process
    std::string processName = "WebKitWebProces";  // as the kernel keeps it, at most 15 bytes
    unsigned everySeconds = 2;                    // 0: only when checkNow() is called
    unsigned lookAgainSeconds = 30;               // at most this long between two searches
  };

  PageMemoryWatch(uint64_t limitKiB, Options options);
  ~PageMemoryWatch();
  PageMemoryWatch(const PageMemoryWatch&) = delete;
  PageMemoryWatch& operator=(const PageMemoryWatch&) = delete;

  // Whether the kernel lists a process's children (/proc/PID/task/TID/children, in the kernels
  // of the common distributions). Without that the watch finds nothing to end.
  static bool canSeeChildren();

  // The next check searches the tree again: a page has started loading, which may be in a new
  // process.
  void processesMayHaveChanged() { searchDue_ = true; }

  // One check, now: the processes it ended.
  std::vector<pid_t> checkNow();

  // Whether the watch ended a process in the last `seconds`. The engine reports such an end as a
  // crash of the page's process.
  bool endedOneWithin(double seconds) const;

 private:
  struct Found {
    pid_t pid;
    pid_t parent;
  };
  static int onTimer(void* self);
  // Another process (or another name, or gone); one of the name within its limit; one over it.
  enum class Outcome { Other, Within, Over };
  Outcome check(const Found& found, const std::string& status);
  void search(std::vector<pid_t>& ended);

  uint64_t limitKiB_;
  Options options_;
  unsigned timer_ = 0;
  std::vector<Found> found_;
  bool searchDue_ = true;
  int64_t lastSearchUs_ = 0;  // monotonic
  int64_t lastEndedUs_ = -1;
};

}  // namespace tavrin
