#include "platform/webview2/webview2_loader.h"

#include <objbase.h>

#include "platform/windows/windows_strings.h"

namespace tavrin::webview2 {

Result<std::shared_ptr<Loader>> Loader::load(const std::wstring& folder) {
  const std::wstring path = folder + L"\\WebView2Loader.dll";
  // Its own dependencies come from the system folder only.
  HMODULE module = ::LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return Error::io("Unable to load " + windows::narrow(path) + ": " +
                     windows::systemMessage(::GetLastError()));
  }
  auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
      ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  auto version = reinterpret_cast<AvailableVersion>(reinterpret_cast<void*>(
      ::GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (create == nullptr || version == nullptr) {
    ::FreeLibrary(module);
    return Error::io(windows::narrow(path) + " is not the web view's loader");
  }
  return std::shared_ptr<Loader>(new Loader(module, create, version));
}

Loader::~Loader() {
  ::FreeLibrary(module_);
}

std::optional<std::wstring> Loader::runtimeVersion() const {
  LPWSTR text = nullptr;
  const HRESULT hr = version_(nullptr, &text);
  std::optional<std::wstring> out;
  if (SUCCEEDED(hr) && text != nullptr && text[0] != L'\0') out = text;
  ::CoTaskMemFree(text);
  return out;
}

std::optional<std::wstring> programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::nullopt;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  return path.substr(0, slash);
}

}  // namespace tavrin::webview2
