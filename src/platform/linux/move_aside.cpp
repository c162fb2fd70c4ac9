#include "platform/linux/move_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tavrin {
namespace {

// Basic ISO 8601 in UTC: sorts by time and has no colons, which some file systems refuse.
std::string utcStamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

Result<std::string> moveAsideUnreadable(const std::string& file,
                                        std::chrono::system_clock::time_point now) {
  const std::string base = file + ".unreadable-" + utcStamp(now);
  // Never over an earlier moved file: a second one within the same second gets a number.
  for (int n = 1; n < 100; ++n) {
    const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without no-replace renames: look first, then rename.
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0) continue;
      if (::rename(file.c_str(), target.c_str()) == 0) return target;
      err = errno;
    }
    if (err == EEXIST) continue;
    return Error::generic("Unable to move " + file + " aside: " + std::strerror(err));
  }
  return Error::generic("Unable to move " + file + " aside: too many files moved aside already");
}

}  // namespace tavrin
