#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

// The SDK's interfaces, declared by its header; only pointers are named here.
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace tavrin::webview2 {

// The system's web view is reached through the SDK's small loader library, shipped beside the
// program and loaded at run time (MinGW has no import library for it). It finds the installed
// runtime and starts the engine's processes.
class Loader {
 public:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
      PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
  using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, LPWSTR* version);

  // Loads `WebView2Loader.dll` from `folder` (the program's own), never from the current folder
  // or the search path. Fails with the system's words when it is missing or not the loader.
  static Result<std::shared_ptr<Loader>> load(const std::wstring& folder);

  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // The version of the installed runtime ("120.0.2210.91", say); nullopt when there is none.
  std::optional<std::wstring> runtimeVersion() const;
  CreateEnvironment createEnvironment() const { return create_; }

 private:
  Loader(HMODULE module, CreateEnvironment create, AvailableVersion version)
      : module_(module), create_(create), version_(version) {}

  HMODULE module_;
  CreateEnvironment create_;
  AvailableVersion version_;
};

// The folder the running program lies in, without a trailing separator; nullopt when the system
// does not say (then nothing is looked for anywhere else).
std::optional<std::wstring> programFolder();

}  // namespace tavrin::webview2
