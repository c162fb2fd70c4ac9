#include "platform/windows/windows_file_system.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/windows/windows_busy_retry.h"
#include "platform/windows/windows_paths.h"
#include "platform/windows/windows_strings.h"

namespace tavrin {
namespace {

using windows::retryWhileBusy;
using windows::systemMessage;
using windows::widen;

// Newer members of FILE_INFO_BY_HANDLE_CLASS (Windows 10 1709 and later), which MinGW's headers
// declare only for a _WIN32_WINNT past what they can express.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kDispositionDelete = 0x1;      // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD kDispositionPosix = 0x2;       // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr DWORD kRenameReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosix = 0x2;            // FILE_RENAME_FLAG_POSIX_SEMANTICS

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error osError(const std::string& what, DWORD error) {
  std::string message = what + ": " + systemMessage(error);
  return error == ERROR_LOCK_VIOLATION ? Error::locked(std::move(message))
                                       : Error::io(std::move(message));
}

Error pathError(const char* verb, const std::string& path, DWORD error) {
  return osError(std::string("Could not ") + verb + " \"" + path + "\"", error);
}

Error badHandle() {
  return osError("Could not use a file", ERROR_INVALID_HANDLE);
}

// The NT form of a path ("\??\C:\dir\file"), which renames by handle take whatever the version
// of Windows; empty when the path cannot be made absolute.
std::wstring ntPath(const std::wstring& path) {
  const std::wstring full = windows::fullPath(path);
  if (full.empty()) return {};
  if (full.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Renames with POSIX semantics (Windows 10 1809 and later, NTFS): the target is replaced even
// while others have it open, as the store's own box handle does during a compaction; their
// handles keep the old file. ERROR_SUCCESS or why not.
DWORD renamePosix(const std::wstring& from, const std::wstring& to) {
  const std::wstring target = ntPath(to);
  if (target.empty()) return ::GetLastError();
  HANDLE h = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  const size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = kRenameReplaceIfExists | kRenamePosix;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(target.begin(), target.end(), info->FileName);
  const BOOL ok =
      ::SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(h);
  return error;
}

// Deletes by handle: with POSIX semantics the name goes at once even while others have the file
// open (the lock file's holder deletes it so), otherwise when the last handle closes.
DWORD deleteFile(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  FILE_DISPOSITION_INFO_EX posix{kDispositionDelete | kDispositionPosix};
  BOOL ok = ::SetFileInformationByHandle(h, kFileDispositionInfoEx, &posix, sizeof posix);
  if (!ok) {
    FILE_DISPOSITION_INFO classic{TRUE};
    ok = ::SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic);
  }
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(h);
  return error;
}

// The classic rename cannot replace a file that is open, even one opened to share deleting: so
// the open file is first renamed aside (allowed when every handle shares deleting), `from` takes
// its name, and the old file is deleted (for good once its last handle closes). Not atomic: a
// crash in between leaves no file under `to`, and the store restores its box from the
// compaction file it then finds. ERROR_SUCCESS or the error of the failed step.
DWORD renameAside(const std::wstring& from, const std::wstring& to) {
  static std::atomic<unsigned> counter{0};
  const std::wstring aside = to + L".replaced-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                             std::to_wstring(counter++);
  if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return ::GetLastError();
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    return error;
  }
  deleteFile(aside);
  return ERROR_SUCCESS;
}

// Whether the two handles are the same file: same volume and file index.
bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  if (!::GetFileInformationByHandle(a, &x) || !::GetFileInformationByHandle(b, &y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// One read or write moves at most this much (the calls take a DWORD); callers loop.
constexpr size_t kMaxChunk = 1u << 30;

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

std::shared_ptr<FileSystem> FileSystem::real() {
  static const auto fs = std::make_shared<WindowsFileSystem>();
  return fs;
}

HANDLE WindowsFileSystem::handle(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd < 0 || static_cast<size_t>(fd) >= slots_.size()) return INVALID_HANDLE_VALUE;
  return slots_[static_cast<size_t>(fd)].handle;
}

Result<int> WindowsFileSystem::open(const std::string& path, unsigned flags) {
  DWORD access = 0;
  if (flags & kRead) access |= GENERIC_READ;
  if (flags & kWrite) access |= GENERIC_WRITE;
  if (access == 0) access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & kCreate) && (flags & kTruncate)) {
    disposition = CREATE_ALWAYS;
  } else if (flags & kCreate) {
    disposition = OPEN_ALWAYS;
  } else if (flags & kTruncate) {
    disposition = TRUNCATE_EXISTING;
  }
  HANDLE h = ::CreateFileW(widen(path).c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return pathError("open", path, ::GetLastError());
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].handle == INVALID_HANDLE_VALUE) {
      slots_[i] = Slot{h, false};
      return static_cast<int>(i);
    }
  }
  slots_.push_back(Slot{h, false});
  return static_cast<int>(slots_.size() - 1);
}

Status WindowsFileSystem::close(int fd) {
  Slot slot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd < 0 || static_cast<size_t>(fd) >= slots_.size() ||
        slots_[static_cast<size_t>(fd)].handle == INVALID_HANDLE_VALUE) {
      return badHandle();
    }
    slot = slots_[static_cast<size_t>(fd)];
    slots_[static_cast<size_t>(fd)] = Slot{};
  }
  // Windows frees a closed handle's locks only "when resources allow": a second copy started
  // right after this one quits would find the box still locked.
  if (slot.locked) {
    OVERLAPPED whole = at(0);
    ::UnlockFileEx(slot.handle, 0, MAXDWORD, MAXDWORD, &whole);
  }
  if (!::CloseHandle(slot.handle)) return osError("Could not close a file", ::GetLastError());
  return okStatus();
}

Result<size_t> WindowsFileSystem::pread(int fd, uint8_t* data, size_t size, uint64_t offset) {
  HANDLE h = handle(fd);
  if (h == INVALID_HANDLE_VALUE) return badHandle();
  OVERLAPPED where = at(offset);
  DWORD moved = 0;
  if (!::ReadFile(h, data, static_cast<DWORD>(std::min(size, kMaxChunk)), &moved, &where)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return size_t{0};
    return osError("Could not read a file", error);
  }
  return static_cast<size_t>(moved);
}

Result<size_t> WindowsFileSystem::pwrite(int fd, const uint8_t* data, size_t size,
                                         uint64_t offset) {
  HANDLE h = handle(fd);
  if (h == INVALID_HANDLE_VALUE) return badHandle();
  OVERLAPPED where = at(offset);
  DWORD moved = 0;
  if (!::WriteFile(h, data, static_cast<DWORD>(std::min(size, kMaxChunk)), &moved, &where)) {
    return osError("Could not write a file", ::GetLastError());
  }
  return static_cast<size_t>(moved);
}

Result<uint64_t> WindowsFileSystem::size(int fd) {
  HANDLE h = handle(fd);
  if (h == INVALID_HANDLE_VALUE) return badHandle();
  LARGE_INTEGER n{};
  if (!::GetFileSizeEx(h, &n)) return osError("Could not read a file's size", ::GetLastError());
  return static_cast<uint64_t>(n.QuadPart);
}

Status WindowsFileSystem::truncate(int fd, uint64_t size) {
  HANDLE h = handle(fd);
  if (h == INVALID_HANDLE_VALUE) return badHandle();
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
    return osError("Could not truncate a file", ::GetLastError());
  }
  return okStatus();
}

Status WindowsFileSystem::sync(int fd) {
  HANDLE h = handle(fd);
  if (h == INVALID_HANDLE_VALUE) return badHandle();
  if (!::FlushFileBuffers(h)) return osError("Could not flush a file", ::GetLastError());
  return okStatus();
}

Status WindowsFileSystem::syncDirectory(const std::string&) {
  // Nothing to do: NTFS journals its metadata, so a rename that returned (write-through) is
  // durable, and Windows offers no flush of a directory's entries anyway.
  return okStatus();
}

Status WindowsFileSystem::rename(const std::string& from, const std::string& to) {
  const std::wstring source = widen(from);
  const std::wstring target = widen(to);
  const DWORD error = retryWhileBusy([&] {
    if (renamePosix(source, target) == ERROR_SUCCESS) return DWORD{ERROR_SUCCESS};
    // Older Windows, FAT volumes, Wine: the classic rename, which needs the target unopened.
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return DWORD{ERROR_SUCCESS};
    }
    const DWORD classic = ::GetLastError();
    if (classic != ERROR_ACCESS_DENIED && classic != ERROR_SHARING_VIOLATION) return classic;
    if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return classic;
    return renameAside(source, target) == ERROR_SUCCESS ? DWORD{ERROR_SUCCESS} : classic;
  });
  if (error != ERROR_SUCCESS) {
    return osError("Could not rename \"" + from + "\" to \"" + to + "\"", error);
  }
  return okStatus();
}

Status WindowsFileSystem::remove(const std::string& path) {
  const std::wstring name = widen(path);
  const DWORD error = retryWhileBusy([&] { return deleteFile(name); });
  if (error != ERROR_SUCCESS) return pathError("delete", path, error);
  return okStatus();
}

Result<bool> WindowsFileSystem::exists(const std::string& path) {
  if (::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  return pathError("examine", path, error);
}

Status WindowsFileSystem::createDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(widen(path)), ec);
  if (ec) {
    return Error::io("Could not create directory \"" + path + "\": " + ec.message() + " (error " +
                     std::to_string(ec.value()) + ")");
  }
  return okStatus();
}

Status WindowsFileSystem::lockExclusive(int fd, const std::string& path) {
  HANDLE h = handle(fd);
  if (h == INVALID_HANDLE_VALUE) return badHandle();
  // Like flock on Linux, the lock belongs to the handle: a second handle conflicts even inside
  // this process, and the lock ends with the process.
  OVERLAPPED whole = at(0);
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
    const DWORD error = ::GetLastError();
    return pathError("lock", path, error == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : error);
  }
  // A holder that closes its box deletes the lock file while it still holds it. Had this handle
  // been opened just before that, the lock just taken is on a file no one else will ever open,
  // and a third process would lock a new file under the same name: both would hold the box. So
  // the lock counts only when the path still names the locked file.
  HANDLE named = ::CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool same = named != INVALID_HANDLE_VALUE && sameFile(h, named);
  if (named != INVALID_HANDLE_VALUE) ::CloseHandle(named);
  if (!same) {
    OVERLAPPED again = at(0);
    ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &again);
    return pathError("lock", path, ERROR_LOCK_VIOLATION);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[static_cast<size_t>(fd)].locked = true;
  return okStatus();
}

}  // namespace tavrin
