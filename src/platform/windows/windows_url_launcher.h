#pragma once

#include <string>
#include <string_view>

#include "core/loop.h"
#include "core/url_launcher.h"

namespace tavrin {

// Hands URLs to the handlers registered for their schemes, through the shell's "open" verb with
// the URL as the one file argument; never through cmd.
class WindowsUrlLauncher final : public UrlLauncher {
 public:
  explicit WindowsUrlLauncher(Loop& loop) : loop_(loop) {}

  // False for text that is not a URL, as for a scheme nothing handles.
  void canLaunch(const std::string& url, std::function<void(Result<bool>)> done) override;
  // Completes with false when no handler is registered for the scheme, with an error when one
  // is but could not be started, and with an error for text that is not a URL.
  void launch(const std::string& url, bool externalApplication,
              std::function<void(Result<bool>)> done) override;
  // The shell's friendly name of the program that opens the scheme; empty for a scheme that is
  // no URL protocol here.
  void handlerName(const std::string& url, std::function<void(std::string)> done) override;

 private:
  Loop& loop_;
};

// Whether `scheme` (lower case) is a URL protocol of this system, as the shell decides it: its
// class key says "URL Protocol", and something opens it.
bool isRegisteredUrlScheme(const std::string& scheme);

// The URL as the handler gets it. White space is cleaned up as splitUrl does (dropped around
// the URL, a space inside written as %20, other white space inside dropped), so the scheme handed
// over is the one that was checked; then the characters that a URL never holds unescaped, some
// of which could end or split the handler's argument on its command line ("%1" in quotes), are
// percent-encoded: other controls, '"', '<', '>', '\', '^', '`', '{', '|', '}', and every byte
// beyond ASCII (a best-fit ANSI conversion could turn such a character into one of those).
// Everything else, '%' among it, stays as it stands.
std::string handOverForm(std::string_view url);

}  // namespace tavrin
