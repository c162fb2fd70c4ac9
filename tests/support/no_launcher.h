#pragma once

#include <functional>
#include <string>

#include "core/url_launcher.h"

namespace tavrin::testing {

// A system with no handler for anything: every question answers "no", at once.
class NoLauncher : public UrlLauncher {
 public:
  void canLaunch(const std::string&, std::function<void(Result<bool>)> done) override {
    done(false);
  }
  void launch(const std::string&, bool, std::function<void(Result<bool>)> done) override {
    done(false);
  }
};

}  // namespace tavrin::testing
