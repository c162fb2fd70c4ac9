#pragma once

#include "core/file_system.h"

namespace tavrin {

// The real file system through POSIX calls; handles are descriptors. Errors carry the system's
// message and errno.
class PosixFileSystem : public FileSystem {
 public:
  Result<int> open(const std::string& path, unsigned flags) override;
  Status close(int fd) override;
  Result<size_t> pread(int fd, uint8_t* data, size_t size, uint64_t offset) override;
  Result<size_t> pwrite(int fd, const uint8_t* data, size_t size, uint64_t offset) override;
  Result<uint64_t> size(int fd) override;
  Status truncate(int fd, uint64_t size) override;
  Status sync(int fd) override;
  Status syncDirectory(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status remove(const std::string& path) override;
  Result<bool> exists(const std::string& path) override;
  Status createDirectories(const std::string& path) override;
  Status lockExclusive(int fd, const std::string& path) override;
};

}  // namespace tavrin
