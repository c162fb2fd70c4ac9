#include "platform/windows/windows_single_instance.h"

namespace tavrin {

SingleInstance::SingleInstance(const std::wstring& name) {
  mutex_ = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  first_ = mutex_ == nullptr || ::GetLastError() != ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance() {
  if (mutex_ != nullptr) ::CloseHandle(mutex_);
}

bool SingleInstance::bringRunningToFront(const std::wstring& windowClass) {
  HWND window = ::FindWindowW(windowClass.c_str(), nullptr);
  if (window == nullptr) return false;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  // A program that was just started by the person may hand the foreground on.
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  ::AllowSetForegroundWindow(owner);
  ::SetForegroundWindow(window);
  return true;
}

}  // namespace tavrin
