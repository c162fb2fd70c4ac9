#include "platform/windows/windows_file_manager.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <utility>

#include "platform/windows/windows_com.h"
#include "platform/windows/windows_strings.h"

namespace tavrin {
namespace {

bool openFolderAndSelect(const std::string& path) {
  windows::ComScope com;
  PIDLIST_ABSOLUTE item = nullptr;
  if (FAILED(::SHParseDisplayName(windows::widen(path).c_str(), nullptr, &item, 0, nullptr)) ||
      item == nullptr) {
    return false;
  }
  const HRESULT hr = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ::CoTaskMemFree(item);
  return SUCCEEDED(hr);
}

}  // namespace

void WindowsFileManager::showItem(const std::string& path, std::function<void(bool shown)> done) {
  const bool shown = openFolderAndSelect(path);
  loop_.post([done = std::move(done), shown] { done(shown); });
}

void WindowsFileManager::open(const std::string& path, std::function<void(Result<bool>)> done) {
  const std::wstring file = windows::widen(path);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Waits for applications started over DDE; failures come back here, not in a message box.
  // The system's own checks of a downloaded file (its zone, SmartScreen) stay on.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = nullptr;  // the file's default verb
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  Result<bool> result = true;
  {
    const windows::ComScope com;
    if (!::ShellExecuteExW(&info)) {
      const DWORD code = ::GetLastError();
      result = code == ERROR_NO_ASSOCIATION
                   ? Result<bool>(false)
                   : Result<bool>(Error::generic(windows::systemMessage(code)));
    }
  }
  loop_.post(
      [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

std::optional<std::string> localPathOfFileUrl(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) {
      return std::nullopt;
    }
  }
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = url.substr(0, slash);
  std::string_view rest = url.substr(slash);  // "/C:/..." or "/share/..."
  if (host == "localhost") host = {};
  const auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      c = static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
      if (c == '\0') return std::nullopt;
    } else if (c == '?' || c == '#') {
      break;
    }
    path += c == '/' ? '\\' : c;
  }
  if (!host.empty()) return "\\\\" + std::string(host) + path;
  // "\C:\..." -> "C:\...": a drive's path; anything else is not absolute.
  const bool drive = path.size() >= 4 && path[0] == '\\' &&
                     ((path[1] | 0x20) >= 'a' && (path[1] | 0x20) <= 'z') && path[2] == ':' &&
                     path[3] == '\\';
  if (!drive) return std::nullopt;
  return path.substr(1);
}

void WindowsFileOpener::canLaunch(const std::string& url, std::function<void(Result<bool>)> done) {
  const bool local = localPathOfFileUrl(url).has_value();
  loop_.post([done = std::move(done), local] { done(local); });
}

void WindowsFileOpener::launch(const std::string& url, bool /*externalApplication*/,
                               std::function<void(Result<bool>)> done) {
  const std::optional<std::string> path = localPathOfFileUrl(url);
  if (!path) {
    loop_.post([done = std::move(done), url] { done(Error::generic("Not a local file: " + url)); });
    return;
  }
  files_.open(*path, std::move(done));
}

}  // namespace tavrin
