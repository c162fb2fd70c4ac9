// A full disk for tests: a small tmpfs mounted over a folder, filled by a file of the test's.
//
// Mounting is only done inside a mount namespace of the test's own: ctest runs such tests under
// `unshare -m` and sets TAVRIN_TEST_MOUNTNS, so every mount ends with the process, however the
// test ends. Elsewhere the tests skip.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::testing {

class FullDisk {
 public:
  static bool available() { return std::getenv("TAVRIN_TEST_MOUNTNS") != nullptr; }

  // Mounts a tmpfs with `options` (such as "size=64k") over the folder `dir`, which must exist.
  FullDisk(std::string dir, const std::string& options) : dir_(std::move(dir)) {
    if (::mount("tavrin-test", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error_ = "mount tmpfs on " + dir_ + ": " + std::strerror(errno);
    }
  }
  ~FullDisk() {
    if (error_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // Empty when mounted; else why not.
  const std::string& error() const { return error_; }

  // Writes the file `name` until the disk is full, then gives back `spare` bytes of it (whole
  // pages), so that exactly that much room is left. Returns the file's size, or -1.
  long fill(const std::string& name, long spare = 0) {
    const std::string path = dir_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const std::vector<char> chunk(4096, 'm');
    long size = 0;
    for (;;) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n <= 0) break;
      size += n;
    }
    const bool full = errno == ENOSPC;
    if (full && spare > 0) {
      size = size > spare ? size - spare : 0;
      if (::ftruncate(fd, size) != 0) size = -1;
    }
    ::close(fd);
    return full ? size : -1;
  }

 private:
  std::string dir_;
  std::string error_;
};

}  // namespace tavrin::testing
