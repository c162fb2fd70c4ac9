#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace tavrin {

// Hands URLs to the system's handlers. Never through a shell.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;

  // Whether the system has a handler for the URL's scheme.
  virtual void canLaunch(const std::string& url, std::function<void(Result<bool>)> done) = 0;
  // Hands the URL to the default handler of its scheme. `externalApplication` asks for an
  // application outside this one (on Linux every handler is one). Completes with whether the
  // handler was started.
  virtual void launch(const std::string& url, bool externalApplication,
                      std::function<void(Result<bool>)> done) = 0;
  // The name of the application that would take the URL, as the desktop shows it; empty when
  // there is none or it is not known. May complete before it returns.
  virtual void handlerName(const std::string& /*url*/, std::function<void(std::string)> done) {
    done({});
  }
};

}  // namespace tavrin
