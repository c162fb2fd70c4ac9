// The program's own state files on Windows: under the local application data folder, replaced
// through a file beside the old one, flushed and moved over it.
#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/file_system.h"
#include "core/state_files.h"
#include "platform/windows/windows_known_folders.h"
#include "platform/windows/windows_strings.h"

namespace tavrin {
namespace {

using windows::systemMessage;
using windows::widen;

Status ioError(const std::string& what, const std::string& path, const std::string& reason) {
  return Error::io("Unable to " + what + " " + path + ": " + reason);
}

}  // namespace

std::string userStateDirectory() {
  // The local (not roaming) folder: window sizes and answers belong to this machine. It is the
  // user's own; its permissions are inherited.
  if (auto local = windows::knownFolder(FOLDERID_LocalAppData)) return joinPath(*local, "Tavrin");
  if (const char* env = std::getenv("LOCALAPPDATA"); env != nullptr && env[0] != '\0') {
    return joinPath(env, "Tavrin");
  }
  return "Tavrin";
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  const char last = directory.back();
  if (last == '\\' || last == '/') return directory + name;
  return directory + "\\" + name;
}

std::optional<std::string> readStateFile(const std::string& path) {
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[16384];
  DWORD n = 0;
  bool ok = true;
  while ((ok = ::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) && n > 0) text.append(buffer, n);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return text;
}

Status replaceStateFile(const std::string& directory, const std::string& name,
                        const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(widen(directory)), ec);
  if (ec) return ioError("create", directory, ec.message());
  const std::string target = joinPath(directory, name);
  // A name no other writer in this process or another one picks.
  static std::atomic<unsigned> counter{0};
  const std::string temp = target + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                           std::to_string(counter++) + ".tmp";
  HANDLE h = ::CreateFileW(widen(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return ioError("create a file beside", target, systemMessage(::GetLastError()));
  }
  size_t done = 0;
  DWORD error = ERROR_SUCCESS;
  while (done < bytes.size() && error == ERROR_SUCCESS) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) {
      error = ::GetLastError();
    } else {
      done += n;
    }
  }
  if (error == ERROR_SUCCESS && !::FlushFileBuffers(h)) error = ::GetLastError();
  if (!::CloseHandle(h) && error == ERROR_SUCCESS) error = ::GetLastError();
  if (error != ERROR_SUCCESS) {
    ::DeleteFileW(widen(temp).c_str());
    return ioError("write", temp, systemMessage(error));
  }
  // The file system's rename: write-through, replacing a file that a reader has open, and tried
  // again while a scanner holds it.
  if (Status renamed = FileSystem::real()->rename(temp, target); !renamed) {
    ::DeleteFileW(widen(temp).c_str());
    return ioError("replace", target, renamed.error().message);
  }
  return okStatus();
}

Result<std::string> moveStateFileAside(const std::string& path, const std::string& aside) {
  constexpr int kTries = 100;
  DWORD error = ERROR_FILE_EXISTS;
  for (int n = 0; n < kTries; ++n) {
    const std::string target = n == 0 ? aside : aside + "-" + std::to_string(n);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (::MoveFileExW(widen(path).c_str(), widen(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
      return target;
    }
    error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  return Error::io("Unable to move aside " + path + ": " + systemMessage(error));
}

}  // namespace tavrin
