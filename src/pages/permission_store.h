#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "core/web_view.h"

namespace tavrin {

// The answers a person gave to the sites' permission requests, kept per origin in one small key
// file, so that a site is asked once, not at every start. One group per answer; deleting a group,
// or the file, forgets answers. Reads and writes are synchronous: the file is a few lines and
// changes only when a person answers a prompt.
class PermissionStore {
 public:
  static constexpr const char* kFileName = "permissions";

  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `directory` holds the file; it is created when the first answer is written. `now` names the
  // file an unreadable one is moved aside to.
  explicit PermissionStore(std::string directory, Clock now = std::chrono::system_clock::now);

  // userStateDirectory(): $XDG_STATE_HOME/tavrin on Linux (~/.local/state/tavrin when unset).
  static std::string defaultDirectory();

  // Whether answers for `origin` may be kept: only http(s) origins. Pages without an origin of
  // their own ("null", data: and file: pages) share one name, so an answer to one of them would
  // hold for all of them.
  static bool rememberable(const std::string& origin);

  std::string path() const;

  // Reads the file, also in the tab-separated form earlier versions wrote (rewritten in the
  // current form with the next answer). A damaged answer (a line that cannot be read, an unknown
  // kind or answer, a last line cut short) costs only itself: the sound ones are kept, and the
  // next write leaves the damaged ones out. A file that is no permissions file of a version this
  // program knows, or of which not one answer can be read, reads as nothing remembered, and the
  // next write first moves it aside to "permissions.unreadable-<UTC time>" (20261215T171500Z),
  // never over an existing file, so that nothing in it is lost. A missing file reads as nothing
  // remembered.
  void load();

  std::optional<PermissionDecision> find(const std::string& origin, PermissionKind kind,
                                         const std::string& detail = {}) const;

  // Keeps the answer and writes the whole file anew (a temporary file, flushed to disk, then
  // renamed over the old one), so a crash leaves either the old answers or the new ones. The
  // answer holds for this run even when writing fails, or when an unreadable file cannot be
  // moved aside (nothing is written then).
  Status remember(const std::string& origin, PermissionKind kind, const std::string& detail,
                  PermissionDecision decision);

  // The origins remembered as allowed or as blocked for notifications.
  std::vector<std::string> notificationOrigins(PermissionDecision decision) const;

 private:
  using Key = std::tuple<std::string, PermissionKind, std::string>;

  Status write();

  std::string directory_;
  Clock now_;
  std::map<Key, PermissionDecision> answers_;
  // The file load() found could not be read: moved aside before the next write.
  bool unreadable_ = false;
};

// The name a kind has in the file ("notifications", "camera", ...), and back.
std::string permissionKindName(PermissionKind kind);
std::optional<PermissionKind> permissionKindFromName(const std::string& name);

}  // namespace tavrin
