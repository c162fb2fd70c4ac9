#include "platform/windows/windows_download_folder.h"

#include <shlobj.h>

#include <chrono>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/windows_busy_retry.h"
#include "platform/windows/windows_known_folders.h"
#include "platform/windows/windows_paths.h"
#include "platform/windows/windows_strings.h"

namespace tavrin {
namespace {

using windows::narrow;
using windows::retryWhileBusy;
using windows::systemMessage;
using windows::widen;

// Work folders are named kWorkPrefix and six letters or digits; the file inside that names the
// reservation, kMarker.
constexpr std::string_view kWorkPrefix = ".tavrin-download-";
constexpr std::size_t kWorkSuffixLength = 6;
constexpr const wchar_t* kMarker = L".reserved";
constexpr int kMaxCandidates = 10000;

// FILE_DISPOSITION_INFO_EX (Windows 10 1709 and later), which MinGW's headers declare only for
// a _WIN32_WINNT past what they can express.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDeletePosix = 0x1 | 0x2;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

bool isWorkName(std::string_view name) {
  if (name.size() != kWorkPrefix.size() + kWorkSuffixLength || !name.starts_with(kWorkPrefix)) {
    return false;
  }
  for (const char c : name.substr(kWorkPrefix.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

bool isDeviceName(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

// One name in the folder, as Windows keeps it: no separators, no stream (":"), nothing Windows
// would strip or send to a device.
bool isPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') {
    return false;
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return !isDeviceName(name);
}

bool isAbsolute(const std::string& dir) {
  const bool drive = dir.size() >= 3 && ((dir[0] | 0x20) >= 'a' && (dir[0] | 0x20) <= 'z') &&
                     dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
  return drive || dir.starts_with("\\\\") || dir.starts_with("//");
}

std::string withoutTrailingSeparators(std::string dir) {
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

template <class S>
S join(const S& dir, const S& name) {
  if (!dir.empty() && dir.back() == '\\') return dir + name;
  return dir + static_cast<typename S::value_type>('\\') + name;
}

// The long-path form ("\\?\C:\..." or "\\?\UNC\..."), so that a deep Downloads folder and a long
// name still work; empty when the path cannot be made absolute.
std::wstring longPath(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\")) return path;
  std::wstring full = windows::fullPath(path);
  if (full.empty()) return {};
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The entry itself, never what a link in its place leads to.
HANDLE openEntry(const std::wstring& path, DWORD access, DWORD share = kShareAll) {
  return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
}

bool isRealFolder(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool isEmptyFile(const BY_HANDLE_FILE_INFORMATION& info) {
  return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Deletes what `h` (opened with DELETE) is: with POSIX semantics its name goes at once even
// while the engine still has the file open, so that its folder can go too.
bool deleteByHandle(HANDLE h) {
  FILE_DISPOSITION_INFO_EX posix{kDispositionDeletePosix};
  if (::SetFileInformationByHandle(h, kFileDispositionInfoEx, &posix, sizeof posix)) return true;
  FILE_DISPOSITION_INFO classic{TRUE};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic);
}

// Deletes the entry at `path` when `check` says nothing against what it is.
template <class Check>
void deleteEntryIf(const std::wstring& path, Check check) {
  HANDLE h = INVALID_HANDLE_VALUE;
  retryWhileBusy([&] {
    h = openEntry(path, DELETE | FILE_READ_ATTRIBUTES);
    return h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  });
  if (h == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info) && check(info)) deleteByHandle(h);
  ::CloseHandle(h);
}

// Removes the files and links directly inside `folder` (at `path`); the engine makes only files
// there. Listed through the handle held: the folder is open without sharing deletion, which a
// listing by path would have to share.
void emptyFolder(HANDLE folder, const std::wstring& path) {
  std::vector<std::wstring> names;
  alignas(8) unsigned char buffer[16384];
  for (bool first = true;; first = false) {
    if (!::GetFileInformationByHandleEx(
            folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo, buffer,
            sizeof buffer)) {
      break;
    }
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(std::move(name));
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  for (const std::wstring& name : names) {
    deleteEntryIf(join(path, name),
                  [](const BY_HANDLE_FILE_INFORMATION& info) { return !isRealFolder(info); });
  }
}

// Creates the folder and any missing parents; ERROR_SUCCESS or why not.
DWORD createFolders(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
  DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::size_t cut = path.find_last_of(L'\\');
    // Stops at the volume: "\\?\C:" or "\\?\UNC\server\share" are never made.
    if (cut == std::wstring::npos || cut <= 7) return error;
    if (const DWORD parent = createFolders(path.substr(0, cut)); parent != ERROR_SUCCESS) {
      return parent;
    }
    if (::CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
    error = ::GetLastError();
  }
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? ERROR_SUCCESS
               : ERROR_DIRECTORY;
  }
  return error;
}

bool writeMarker(const std::wstring& workPath, const std::string& name) {
  HANDLE h = ::CreateFileW(join(workPath, std::wstring(kMarker)).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(h, name.data(), static_cast<DWORD>(name.size()), &written, nullptr) &&
                  written == name.size();
  ::CloseHandle(h);
  return ok;
}

// The reservation's name a work folder records; empty when there is none.
std::string readMarker(const std::wstring& workPath) {
  HANDLE h = openEntry(join(workPath, std::wstring(kMarker)), GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  char buf[1024];
  DWORD n = 0;
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
    n = 0;
  }
  ::CloseHandle(h);
  return std::string(buf, n);
}

bool nameTaken(DWORD error, const std::wstring& path) {
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return true;
  // A folder of that name answers "access denied".
  return error == ERROR_ACCESS_DENIED &&
         ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

Result<std::string> WindowsDownloadFolder::directory() {
  if (auto downloads = windows::knownFolder(FOLDERID_Downloads)) return std::move(*downloads);
  return Error::generic("There is no Downloads folder to save downloads in");
}

Result<std::unique_ptr<DownloadReservation>> WindowsDownloadReservation::reserve(
    const std::string& dir, Candidates candidates) {
  if (!isAbsolute(dir)) {
    return Error::generic("The downloads folder \"" + dir + "\" is not an absolute path");
  }
  std::unique_ptr<WindowsDownloadReservation> r(new WindowsDownloadReservation());
  r->dir_ = withoutTrailingSeparators(dir);
  r->wideDir_ = longPath(widen(r->dir_));
  const DWORD made = r->wideDir_.empty() ? ERROR_BAD_PATHNAME : createFolders(r->wideDir_);
  if (made != ERROR_SUCCESS) {
    return Error::generic("Unable to create the folder " + r->dir_ + ": " + systemMessage(made));
  }
  r->candidates_ = std::move(candidates);
  if (Status s = r->reserveName(); !s) return s.error();
  if (Status s = r->makeWorkFolder(); !s) {
    r->abandon();
    return s.error();
  }
  return std::unique_ptr<DownloadReservation>(std::move(r));
}

Status WindowsDownloadReservation::reserveName() {
  for (int n = 0; n < kMaxCandidates; ++n) {
    std::string name = candidates_(n);
    if (!isPlainName(name)) return Error::generic("\"" + name + "\" is not a file name");
    const std::wstring path = join(wideDir_, widen(name));
    // CREATE_NEW: a file of that name in any case, or a folder, is never touched.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (nameTaken(error, path)) continue;
      return Error::generic("Unable to save " + name + " in " + dir_ + ": " + systemMessage(error));
    }
    ::GetFileInformationByHandle(h, &held_);
    ::CloseHandle(h);
    finalPath_ = join(dir_, name);
    name_ = std::move(name);
    open_ = true;
    return okStatus();
  }
  return Error::generic("Every name for " + candidates_(0) + " in " + dir_ + " is taken");
}

Status WindowsDownloadReservation::makeWorkFolder() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
    std::string name(kWorkPrefix);
    for (std::size_t i = 0; i < kWorkSuffixLength; ++i) {
      name += kLetters[random() % (sizeof kLetters - 1)];
    }
    const std::wstring path = join(wideDir_, widen(name));
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
      error = ::GetLastError();
      continue;
    }
    // Held without sharing deletion: while the download runs the folder can be neither moved
    // nor removed, so its path keeps leading here.
    work_ = openEntry(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE);
    BY_HANDLE_FILE_INFORMATION info{};
    if (work_ == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(work_, &info) ||
        !isRealFolder(info)) {
      error = work_ == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_DIRECTORY;
      if (work_ == INVALID_HANDLE_VALUE) ::RemoveDirectoryW(path.c_str());
      break;
    }
    workName_ = widen(name);
    workPath_ = join(join(dir_, name), name_);
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
    if (!writeMarker(path, name_)) {
      error = ::GetLastError();
      break;
    }
    return okStatus();
  }
  return Error::generic("Unable to write in " + dir_ + ": " + systemMessage(error));
}

bool WindowsDownloadReservation::releaseName() {
  if (!open_) return false;
  bool released = false;
  const std::wstring path = join(wideDir_, widen(name_));
  HANDLE h = INVALID_HANDLE_VALUE;
  retryWhileBusy([&] {
    h = openEntry(path, DELETE | FILE_READ_ATTRIBUTES);
    return h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  });
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // Checked and deleted through one handle: only the empty file made here goes.
  if (::GetFileInformationByHandle(h, &info) && sameFile(info, held_) && isEmptyFile(info)) {
    released = deleteByHandle(h);
  }
  ::CloseHandle(h);
  return released;
}

Status WindowsDownloadReservation::commit() {
  if (!open_ || work_ == INVALID_HANDLE_VALUE) {
    return Error::generic("The download has no place to go");
  }
  // The engine wrote the data under the name first held.
  const std::string dataName = name_;
  const std::wstring data = join(join(wideDir_, workName_), widen(dataName));
  const DWORD attributes = ::GetFileAttributesW(data.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    // Said to be finished, yet there is nothing to save: an empty file would pass for the download.
    abandon();
    return Error::generic("Unable to save " + dataName + " in " + dir_ +
                          ": the downloaded file is missing");
  }
  // The empty file gives way to the data; should someone take the name in between, or have
  // taken it before, theirs is kept and the data gets the next free name.
  for (int round = 0; round < kMaxCandidates; ++round) {
    if (!releaseName()) {
      open_ = false;
      if (Status s = reserveName(); !s) {
        abandon();
        return s;
      }
      continue;
    }
    open_ = false;
    const std::wstring target = join(wideDir_, widen(name_));
    const DWORD error = retryWhileBusy([&] {
      return ::MoveFileExW(data.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS
                                                                                 : ::GetLastError();
    });
    if (error == ERROR_SUCCESS) {
      abandon();  // what remains is the work folder
      return okStatus();
    }
    if (!nameTaken(error, target)) {
      abandon();
      return Error::generic("Unable to save " + name_ + " in " + dir_ + ": " +
                            systemMessage(error));
    }
    if (Status s = reserveName(); !s) {
      abandon();
      return s;
    }
  }
  abandon();
  return Error::generic("Unable to save " + dataName + " in " + dir_);
}

void WindowsDownloadReservation::abandon() {
  if (work_ != INVALID_HANDLE_VALUE) {
    emptyFolder(work_, join(wideDir_, workName_));
    deleteByHandle(work_);
    ::CloseHandle(work_);
    work_ = INVALID_HANDLE_VALUE;
  }
  releaseName();
  open_ = false;
}

void WindowsDownloadReservation::removeLeftovers(const std::string& dir) {
  if (!isAbsolute(dir)) return;
  const std::wstring wideDir = longPath(widen(withoutTrailingSeparators(dir)));
  if (wideDir.empty()) return;
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileExW(join(wideDir, widen(std::string(kWorkPrefix) + "*")).c_str(),
                                   FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (!isWorkName(narrow(found.cFileName))) continue;
    const std::wstring workPath = join(wideDir, std::wstring(found.cFileName));
    // Held without sharing deletion while it is cleared: a link cannot be swapped in meanwhile.
    HANDLE work = openEntry(workPath, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (work == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(work, &info) && isRealFolder(info)) {
      // The name it held goes too, as long as it is still an empty file: then it holds nothing.
      const std::string name = readMarker(workPath);
      if (isPlainName(name) && name[0] != '.') {
        deleteEntryIf(join(wideDir, widen(name)), isEmptyFile);
      }
      emptyFolder(work, workPath);
      deleteByHandle(work);
    }
    ::CloseHandle(work);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

WindowsDownloadReservation::~WindowsDownloadReservation() {
  abandon();
}

}  // namespace tavrin
