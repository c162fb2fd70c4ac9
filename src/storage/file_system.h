#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tavrin::storage {

// The few file operations the box store needs, as plain POSIX calls on descriptors. Tests wrap
// the real implementation to make single calls fail or come up short.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The process's real file system.
  static std::shared_ptr<FileSystem> real();

  // open(2): yields the descriptor.
  virtual Result<int> open(const std::string& path, int flags, mode_t mode = 0644) = 0;
  virtual Status close(int fd) = 0;
  // pread(2)/pwrite(2): yield the number of bytes moved, which may be fewer than asked.
  virtual Result<size_t> pread(int fd, uint8_t* data, size_t size, uint64_t offset) = 0;
  virtual Result<size_t> pwrite(int fd, const uint8_t* data, size_t size, uint64_t offset) = 0;
  virtual Result<uint64_t> size(int fd) = 0;
  virtual Status truncate(int fd, uint64_t size) = 0;
  virtual Status sync(int fd) = 0;
  virtual Status syncDirectory(const std::string& path) = 0;
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  virtual Status remove(const std::string& path) = 0;
  virtual Result<bool> exists(const std::string& path) = 0;
  // Creates the directory and any missing parents; an existing directory is fine.
  virtual Status createDirectories(const std::string& path) = 0;
  // An exclusive lock on the whole file that fails at once when another holder has it.
  virtual Status lockExclusive(int fd, const std::string& path) = 0;
};

// The real file system through POSIX calls. Errors carry the system's message and errno.
class PosixFileSystem : public FileSystem {
 public:
  Result<int> open(const std::string& path, int flags, mode_t mode = 0644) override;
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

// Bytes read from a file; left uninitialised before the read, since whole box files go through.
struct Bytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// Reads `size` bytes at `offset`, retrying partial reads; yields fewer only at the end of file.
Result<Bytes> readFully(FileSystem& fs, int fd, uint64_t offset, size_t size);

// Writes all bytes at `offset`, retrying partial writes; a write that moves nothing fails.
Status writeFully(FileSystem& fs, int fd, const uint8_t* data, size_t size, uint64_t offset);

}  // namespace tavrin::storage
