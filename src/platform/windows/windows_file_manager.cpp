#include "platform/windows/windows_file_manager.h"

#include <objbase.h>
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

}  // namespace tavrin
