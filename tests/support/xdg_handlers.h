#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::testing {

// A throw-away XDG data and config home in which each named URL scheme has a default handler
// that only records the URL it is given. Nothing else handles any scheme: the system's own
// .desktop files are hidden, so a test never starts a real browser or mail client.
//
// GLib reads the XDG directories once per process, so create the sandbox before anything
// calls into GLib's XDG or GIO application code (GTK start-up included); the constructor throws
// when it comes too late.
//
// Each scheme in `refusing` gets a handler that records the URL it is asked to open and then
// refuses it, as a broken program does, so that the hand-over fails. It is an application the
// system starts over D-Bus, served by this process on the session bus (a private bus of its own
// when there is none), and so recorded as soon as the loop turns.
class XdgHandlerSandbox {
 public:
  explicit XdgHandlerSandbox(std::initializer_list<std::string> schemes,
                             std::initializer_list<std::string> refusing = {});
  ~XdgHandlerSandbox();
  XdgHandlerSandbox(const XdgHandlerSandbox&) = delete;
  XdgHandlerSandbox& operator=(const XdgHandlerSandbox&) = delete;

  // The URLs the scheme's handler was started with (or, for a refusing one, asked to open) so
  // far, oldest first.
  std::vector<std::string> recorded(const std::string& scheme) const;

  // Iterates the default GLib main context until the scheme's handler has recorded a URL, and
  // returns the latest one; nullopt when `timeout` passed first.
  std::optional<std::string> waitForRecorded(const std::string& scheme,
                                             std::chrono::milliseconds timeout) const;

  const std::string& root() const { return root_; }

 private:
  struct Refusing;  // the D-Bus side of the refusing handlers

  void registerScheme(const std::string& scheme, std::string& mimeapps);
  void registerRefusingScheme(const std::string& scheme, std::string& mimeapps);
  void setEnv(const char* name, const std::string& value);

  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
  std::unique_ptr<Refusing> refusing_;
};

}  // namespace tavrin::testing
