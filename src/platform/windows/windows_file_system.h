#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

#include "core/file_system.h"

namespace tavrin {

// The real file system through Win32 calls. Handles are indexes into a table of HANDLEs. Files
// are opened shared for reading, writing and deleting, so that the store's own handles coexist
// as descriptors do on Linux: the lock file is deleted by its holder while open, and a box file
// is replaced while open. Errors carry the system's message and error number.
class WindowsFileSystem : public FileSystem {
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

 private:
  struct Slot {
    HANDLE handle = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE marks a free slot
    bool locked = false;
  };
  HANDLE handle(int fd);

  std::mutex mutex_;
  std::vector<Slot> slots_;
};

}  // namespace tavrin
