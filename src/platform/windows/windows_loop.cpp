#include "platform/windows/windows_loop.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tavrin {
namespace {

// Tells the window that posted work is waiting.
constexpr UINT kWake = WM_APP + 1;
constexpr wchar_t kClassName[] = L"TavrinLoopWindow";

}  // namespace

WindowsLoop::WindowsLoop() : thread_(::GetCurrentThreadId()) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowsLoop::windowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    ::RegisterClassExW(&wc);
  });
  window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) {
    // Without its window the loop could not run anything: better to stop here than to hang.
    std::fprintf(stderr, "Tavrin: cannot create the loop's window (error %lu)\n",
                 static_cast<unsigned long>(::GetLastError()));
    std::abort();
  }
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

WindowsLoop::~WindowsLoop() {
  for (const auto& timer : timers_) ::KillTimer(window_, timer.first);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  // Wake messages still queued for the window go with it; they carry nothing to free.
  ::DestroyWindow(window_);
}

void WindowsLoop::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back(std::move(fn));
  // One wake message at a time: the queue of posted messages is bounded (10,000 by default),
  // the deque is not.
  if (!wakePending_) wakePending_ = ::PostMessageW(window_, kWake, 0, 0) != FALSE;
}

void WindowsLoop::delay(std::chrono::milliseconds delay, std::function<void()> fn) {
  // A window's timers can only be set from the window's thread.
  if (::GetCurrentThreadId() != thread_) {
    post([this, delay, fn = std::move(fn)]() mutable { startTimer(delay, std::move(fn)); });
    return;
  }
  startTimer(delay, std::move(fn));
}

void WindowsLoop::startTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
  const UINT_PTR id = nextTimer_++;
  const auto ms = delay.count() < 0 ? 0 : delay.count();
  // SetTimer raises anything below USER_TIMER_MINIMUM (10 ms) to it.
  timers_.emplace(id, std::move(fn));
  if (::SetTimer(window_, id, static_cast<UINT>(ms), nullptr) == 0) {
    // No timer left: run it as soon as possible rather than never.
    auto it = timers_.find(id);
    post(std::move(it->second));
    timers_.erase(it);
  }
}

void WindowsLoop::runPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(posted_);
    wakePending_ = false;
  }
  // What these post runs on a later turn, after messages that arrived meanwhile.
  while (!batch.empty()) {
    auto fn = std::move(batch.front());
    batch.pop_front();
    fn();
  }
}

void WindowsLoop::runTimer(UINT_PTR id) {
  ::KillTimer(window_, id);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  auto fn = std::move(it->second);
  timers_.erase(it);
  fn();
}

LRESULT CALLBACK WindowsLoop::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* loop = reinterpret_cast<WindowsLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (loop != nullptr) {
    if (message == kWake) {
      loop->runPosted();
      return 0;
    }
    if (message == WM_TIMER) {
      loop->runTimer(static_cast<UINT_PTR>(wparam));
      return 0;
    }
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

bool WindowsLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    MSG msg;
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
  }
  return true;
}

}  // namespace tavrin
