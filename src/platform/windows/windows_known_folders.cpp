#include "platform/windows/windows_known_folders.h"

#include <shlobj.h>

#include "platform/windows/windows_strings.h"

namespace tavrin::windows {

std::optional<std::string> knownFolder(const GUID& id) {
  wchar_t* path = nullptr;
  // KF_FLAG_DONT_VERIFY: a folder that was moved to a drive not present now is still its answer.
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::optional<std::string> result;
  if (SUCCEEDED(hr) && path != nullptr && path[0] != L'\0') result = narrow(path);
  ::CoTaskMemFree(path);
  return result;
}

}  // namespace tavrin::windows
