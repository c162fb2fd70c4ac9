#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/navigator.h"

namespace tavrin::testing {

// A navigator that keeps what it is asked to show. goBack closes the top alert, as the real one
// does when no snackbar shows.
class FakeNavigator : public Navigator {
 public:
  void replaceAll(ScreenBuilder build) override { screens.push_back(build()); }
  void showDialog(AlertDialog d) override { dialogs.push_back(std::move(d)); }
  void goBack() override {
    ++backs;
    if (!dialogs.empty()) dialogs.pop_back();
  }
  void showSnackbar(Snackbar s) override { snackbars.push_back(std::move(s)); }

  // Presses the button labelled `label` on the top alert, as the real navigator does: with a copy
  // of its action, since the action may close the alert.
  void press(const std::string& label) {
    ASSERT_FALSE(dialogs.empty());
    for (const DialogAction& a : dialogs.back().actions) {
      if (a.label == label) {
        auto action = a.onPressed;
        action();
        return;
      }
    }
    FAIL() << "no button " << label;
  }

  std::vector<std::unique_ptr<Screen>> screens;
  std::vector<AlertDialog> dialogs;
  std::vector<Snackbar> snackbars;
  int backs = 0;
};

}  // namespace tavrin::testing
