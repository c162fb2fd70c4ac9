#pragma once

// Shared pieces of the Windows adapter tests: a throw-away directory, whole-file reads, running
// a second process, and waiting on the real loop.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/windows/windows_loop.h"
#include "platform/windows/windows_strings.h"

namespace tavrin::testing {

// A new directory under the user's temporary folder, removed with its contents afterwards.
// `suffix` lets a test put characters beyond ASCII into the path.
class TempDir {
 public:
  explicit TempDir(const std::string& suffix = "") {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    // Process ids repeat quickly under Wine, so the name is random and taken only when new.
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
      path_ = windows::narrow(std::wstring(base, n)) + "tavrin-test-" + std::to_string(random()) +
              suffix;
      if (::CreateDirectoryW(windows::widen(path_).c_str(), nullptr)) return;
      if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    ADD_FAILURE() << "CreateDirectoryW " << path_ << ": "
                  << windows::systemMessage(::GetLastError());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(windows::widen(path_)), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// The file's bytes; empty when it cannot be read.
inline std::string readAll(const std::string& path) {
  HANDLE h = ::CreateFileW(windows::widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[8192];
  DWORD n = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  ::CloseHandle(h);
  return bytes;
}

inline bool fileExists(const std::string& path) {
  return ::GetFileAttributesW(windows::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs `program` with `args` (each quoted) and yields its exit code, or -1 when it could not
// start or did not end within a minute. With `output`, its standard output goes to that file.
inline int runProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::string& output = "") {
  std::wstring line = L"\"" + windows::widen(program) + L"\"";
  for (const auto& a : args) line += L" \"" + windows::widen(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE out = INVALID_HANDLE_VALUE;
  if (!output.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    out = ::CreateFileW(windows::widen(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "CreateFileW " << output << ": " << windows::systemMessage(::GetLastError());
      return -1;
    }
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr,
                                        out != INVALID_HANDLE_VALUE, 0, nullptr, nullptr, &si, &pi);
  const DWORD startError = ::GetLastError();
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW " << program << ": " << windows::systemMessage(startError);
    return -1;
  }
  ::CloseHandle(pi.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
    ::GetExitCodeProcess(pi.hProcess, &code);
  } else {
    ::TerminateProcess(pi.hProcess, 1);
    ADD_FAILURE() << program << " did not end within a minute";
  }
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// Pumps the loop until `done`, at most ten seconds.
inline bool runLoop(WindowsLoop& loop, const std::function<bool()>& done) {
  return loop.runUntil(done, std::chrono::seconds(10));
}

}  // namespace tavrin::testing
