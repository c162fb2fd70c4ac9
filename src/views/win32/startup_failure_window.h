#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace tavrin {

// The window's class, by which a second copy of the program finds it.
inline constexpr wchar_t kStartupFailureWindowClass[] = L"TavrinStartupFailure";

// A way out that the window offers besides "Close" (opening a download page, say).
struct StartupFailureOffer {
  std::string label;
  std::function<void()> onPressed;  // the window stays open
};

// The window a failed start shows, in Tavrin's look: the text (which may be copied), the offer
// when there is one, and "Close". Standard controls underneath, so that the keyboard (Tab, Enter
// for the offer or else Close, Escape to close) and screen readers work as in any dialog.
// Returns once the window is closed.
void runStartupFailureWindow(HINSTANCE instance, const std::string& text,
                             std::optional<StartupFailureOffer> offer);

}  // namespace tavrin
