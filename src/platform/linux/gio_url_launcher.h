#pragma once

#include "core/loop.h"
#include "core/url_launcher.h"

namespace tavrin {

// Hands URLs to the default application of their scheme through GIO, which goes through the
// desktop portal when we run sandboxed. The URL is passed as one argument, never to a shell.
class GioUrlLauncher final : public UrlLauncher {
 public:
  explicit GioUrlLauncher(Loop& loop) : loop_(loop) {}

  void canLaunch(const std::string& url, std::function<void(Result<bool>)> done) override;
  // Completes with false when no application handles the scheme, with an error when one does
  // but could not be started.
  void launch(const std::string& url, bool externalApplication,
              std::function<void(Result<bool>)> done) override;
  // The default application's display name; empty when run sandboxed (the portal chooses).
  void handlerName(const std::string& url, std::function<void(std::string)> done) override;

 private:
  Loop& loop_;
};

}  // namespace tavrin
