/*
 * Turns the web view's history into the two values the bar is drawn from. New descriptions,
 * mounting and history notices all lead to onReload, which questions the controller and hands the
 * answer to apply, where both values are stored before the view is told. The buttons bypass this
 * path and act on the controller directly.
 */
#include "pages/components/navbar_custom_state.h"

#include <chrono>
#include <utility>

namespace tavrin {

NavbarCustomState::NavbarCustomState(AppConfig config, Navigator& navigator,
                                     std::function<void()> onChanged)
    : config_(std::move(config)), navigator_(navigator), onChanged_(std::move(onChanged)) {}

NavbarCustomState::~NavbarCustomState() = default;

void NavbarCustomState::describe(WebViewControllerPtr controller) {
  // Describing the same controller again leaves its listener in place; a replaced one gets an
  // empty listener, so its history no longer refreshes this bar.
  if (controller != controller_) {
    // The web view reports history changes (navigations, pushState) to one listener: ours.
    if (controller_) controller_->setBackForwardChangedListener([] {});
    controller_ = std::move(controller);
    if (controller_) {
      controller_->setBackForwardChangedListener(alive_.guard([this] { onReload(); }));
    }
  }
  onReload();
}

void NavbarCustomState::setMounted(bool mounted) {
  if (mounted == mounted_) return;
  mounted_ = mounted;
  if (mounted_) onReload();
}

void NavbarCustomState::onReload() {
  if (!mounted_) return;
  if (!controller_) {
    // With no controller the last back value stands, but the length still leaves its initial 150
    // for 195.
    apply(backAvailable_);
    return;
  }
  controller_->canGoBack(alive_.guard([this](Result<bool> answer) {
    // A failed question reads as "no".
    apply(answer.ok() && answer.value());
  }));
}

void NavbarCustomState::apply(bool backAvailable) {
  const double length = backAvailable ? kWithBackLength : kHomeOnlyLength;
  // Length is compared too: a first "no" leaves backAvailable_ false, yet moves the length from
  // 150 to 195.
  const bool changed = backAvailable != backAvailable_ || length != barLength_;
  backAvailable_ = backAvailable;
  barLength_ = length;
  if (changed && mounted_ && onChanged_) onChanged_();
}

void NavbarCustomState::home() {
  if (!controller_) return showNotReady();
  controller_->loadUrl(config_.homeUrl);
}

void NavbarCustomState::back() {
  if (!controller_) return showNotReady();
  controller_->goBack();
}

void NavbarCustomState::showNotReady() {
  navigator_.showSnackbar(Snackbar{"Error", "Button Not Initialize", Snackbar::Place::Top,
                                   std::chrono::milliseconds(3000)});
}

}  // namespace tavrin
