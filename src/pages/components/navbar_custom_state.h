#pragma once

#include <functional>
#include <memory>

#include "core/app_config.h"
#include "core/lifetime.h"
#include "core/navigator.h"
#include "core/web_view.h"

namespace tavrin {

// State of the floating navigation bar: whether the web view can go back, and the panel length
// that follows from it. Knows no toolkit; the view renders from it.
//
// It re-reads "can go back" on every description and whenever the web view's back/forward list
// changes, and asks the view to render only when a value actually changed, so an idle window
// does no work for the bar.
class NavbarCustomState {
 public:
  static constexpr double kShortLength = 150;  // before the first answer
  static constexpr double kHomeOnlyLength = 195;
  static constexpr double kWithBackLength = 240;

  // `onChanged` re-renders the bar; called only while the bar is shown.
  NavbarCustomState(AppConfig config, Navigator& navigator, std::function<void()> onChanged);
  NavbarCustomState(const NavbarCustomState&) = delete;
  NavbarCustomState& operator=(const NavbarCustomState&) = delete;
  ~NavbarCustomState();

  bool backAvailable() const { return backAvailable_; }
  double barLength() const { return barLength_; }
  const WebViewControllerPtr& webViewController() const { return controller_; }
  bool mounted() const { return mounted_; }

  // One description of the bar with the controller in force (may be null): keeps it for the
  // buttons, follows its history changes, and refreshes.
  void describe(WebViewControllerPtr controller);
  // The bar entered (or left) the shown tree. Entering refreshes.
  void setMounted(bool mounted);
  // Asks the web view whether it can go back; the answer that arrives last decides.
  void onReload();

  // The buttons' actions. Both use the controller in force at the press.
  void home();
  void back();

 private:
  void apply(bool backAvailable);
  void showNotReady();

  AppConfig config_;
  Navigator& navigator_;
  std::function<void()> onChanged_;
  WebViewControllerPtr controller_;
  bool mounted_ = false;
  bool backAvailable_ = false;
  double barLength_ = kShortLength;
  // Answers and history notices may outlive the bar.
  LifetimeGuard alive_;
};

}  // namespace tavrin
