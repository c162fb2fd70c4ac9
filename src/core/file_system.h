#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"

namespace tavrin {

// The few file operations the box store needs. Files are named by UTF-8 paths and handled
// through small integer handles that only the file system that opened them understands. Tests
// wrap the real implementation to make single calls fail or come up short.
class FileSystem {
 public:
  // What an open asks for; combined with |.
  enum OpenFlags : unsigned {
    kRead = 1u << 0,
    kWrite = 1u << 1,
    kCreate = 1u << 2,    // make the file when it is missing
    kTruncate = 1u << 3,  // empty it on open
  };

  virtual ~FileSystem() = default;

  // The process's real file system. Provided by the platform layer.
  static std::shared_ptr<FileSystem> real();

  // Yields the handle. New files are readable by everyone and writable by the owner.
  virtual Result<int> open(const std::string& path, unsigned flags) = 0;
  virtual Status close(int fd) = 0;
  // Positioned reads and writes: yield the number of bytes moved, which may be fewer than asked.
  virtual Result<size_t> pread(int fd, uint8_t* data, size_t size, uint64_t offset) = 0;
  virtual Result<size_t> pwrite(int fd, const uint8_t* data, size_t size, uint64_t offset) = 0;
  virtual Result<uint64_t> size(int fd) = 0;
  virtual Status truncate(int fd, uint64_t size) = 0;
  // Puts the file's bytes on the disk.
  virtual Status sync(int fd) = 0;
  // Puts the directory's entries (a rename into it, say) on the disk, where the system needs it.
  virtual Status syncDirectory(const std::string& path) = 0;
  // Replaces `to` when it exists.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  virtual Status remove(const std::string& path) = 0;
  virtual Result<bool> exists(const std::string& path) = 0;
  // Creates the directory and any missing parents; an existing directory is fine.
  virtual Status createDirectories(const std::string& path) = 0;
  // An exclusive lock on the whole file that fails at once, with an error of kind Locked, when
  // another holder has it. The file may be deleted by its holder while it holds the lock.
  virtual Status lockExclusive(int fd, const std::string& path) = 0;
};

}  // namespace tavrin
