#include "platform/linux/posix_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tavrin {
namespace {

Error osError(const std::string& what, int err) {
  std::string message = what + ": " + std::strerror(err) + " (errno " + std::to_string(err) + ")";
  return err == EWOULDBLOCK ? Error::locked(std::move(message)) : Error::io(std::move(message));
}

Error pathError(const char* verb, const std::string& path, int err) {
  return osError(std::string("Could not ") + verb + " \"" + path + "\"", err);
}

}  // namespace

std::shared_ptr<FileSystem> FileSystem::real() {
  static const auto fs = std::make_shared<PosixFileSystem>();
  return fs;
}

Result<int> PosixFileSystem::open(const std::string& path, unsigned flags) {
  int mode = (flags & kRead) && (flags & kWrite) ? O_RDWR : (flags & kWrite) ? O_WRONLY : O_RDONLY;
  if (flags & kCreate) mode |= O_CREAT;
  if (flags & kTruncate) mode |= O_TRUNC;
  int fd;
  do {
    fd = ::open(path.c_str(), mode | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  return fd;
}

Status PosixFileSystem::close(int fd) {
  // No retry on EINTR: the descriptor is gone either way on Linux.
  if (::close(fd) != 0) return osError("Could not close a file", errno);
  return okStatus();
}

Result<size_t> PosixFileSystem::pread(int fd, uint8_t* data, size_t size, uint64_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return osError("Could not read a file", errno);
  return static_cast<size_t>(n);
}

Result<size_t> PosixFileSystem::pwrite(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  ssize_t n;
  do {
    n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return osError("Could not write a file", errno);
  return static_cast<size_t>(n);
}

Result<uint64_t> PosixFileSystem::size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return osError("Could not read a file's size", errno);
  return static_cast<uint64_t>(st.st_size);
}

Status PosixFileSystem::truncate(int fd, uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return osError("Could not truncate a file", errno);
  return okStatus();
}

Status PosixFileSystem::sync(int fd) {
  if (::fsync(fd) != 0) return osError("Could not flush a file", errno);
  return okStatus();
}

Status PosixFileSystem::syncDirectory(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  Status status = sync(fd);
  ::close(fd);
  return status;
}

Status PosixFileSystem::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return osError("Could not rename \"" + from + "\" to \"" + to + "\"", errno);
  }
  return okStatus();
}

Status PosixFileSystem::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return pathError("delete", path, errno);
  return okStatus();
}

Result<bool> PosixFileSystem::exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return pathError("examine", path, errno);
}

Status PosixFileSystem::createDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return pathError("create directory", path, ec.value());
  return okStatus();
}

Status PosixFileSystem::lockExclusive(int fd, const std::string& path) {
  // flock belongs to the open file description, so a second descriptor conflicts even inside
  // this process; the lock ends with the process.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return pathError("lock", path, errno);
  // A holder that closes its box deletes the lock file while it still holds it. Had this
  // descriptor been opened just before that, the lock just taken is on a file no one else will
  // ever open, and a third process would lock a new file under the same name: both would hold
  // the box. So the lock counts only when the path still names the locked file.
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0) return pathError("lock", path, errno);
  if (::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    ::flock(fd, LOCK_UN);
    return pathError("lock", path, EWOULDBLOCK);
  }
  return okStatus();
}

}  // namespace tavrin
