#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "core/loop.h"

namespace tavrin {

// The loop of the thread that makes it: its Windows message queue. Work arrives through a hidden
// message-only window, so it runs in whatever message pump the thread is in (its own runUntil, a
// dialog's, a toolkit's). Closures that never run are freed with the loop.
class WindowsLoop final : public Loop {
 public:
  WindowsLoop();
  ~WindowsLoop() override;
  WindowsLoop(const WindowsLoop&) = delete;
  WindowsLoop& operator=(const WindowsLoop&) = delete;

  // Safe from any thread; runs on the loop's thread, in the order posted.
  void post(std::function<void()> fn) override;
  // Safe from any thread.
  void delay(std::chrono::milliseconds delay, std::function<void()> fn) override;

  // Pumps the thread's messages until `done` yields true (checked after each message) or the
  // deadline passes; yields whether `done` did.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void runPosted();
  void runTimer(UINT_PTR id);
  void startTimer(std::chrono::milliseconds delay, std::function<void()> fn);

  const DWORD thread_;
  HWND window_ = nullptr;

  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;  // guarded by mutex_
  bool wakePending_ = false;                  // guarded by mutex_

  // Only touched on the loop's thread.
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR nextTimer_ = 1;
};

}  // namespace tavrin
