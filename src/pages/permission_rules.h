#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/navigator.h"
#include "core/result.h"
#include "core/web_view.h"

namespace tavrin {

// The answers a person gave to the sites' permission requests, kept per origin in one small text
// file, so that a site is asked once, not at every start. Reads and writes are synchronous: the
// file is a few lines and changes only when a person answers a prompt.
class PermissionStore {
 public:
  static constexpr const char* kFileName = "permissions";

  // `directory` holds the file; it is created when the first answer is written.
  explicit PermissionStore(std::string directory);

  // $XDG_STATE_HOME/tavrin (~/.local/state/tavrin when unset).
  static std::string defaultDirectory();

  // Whether answers for `origin` may be kept: only http(s) origins. Pages without an origin of
  // their own ("null", data: and file: pages) share one name, so an answer to one of them would
  // hold for all of them.
  static bool rememberable(const std::string& origin);

  std::string path() const;

  // Reads the file. A missing, unreadable or damaged file reads as nothing remembered.
  void load();

  std::optional<PermissionDecision> find(const std::string& origin, PermissionKind kind,
                                         const std::string& detail = {}) const;

  // Keeps the answer and writes the whole file anew (a temporary file, flushed to disk, then
  // renamed over the old one), so a crash leaves either the old answers or the new ones. The
  // answer holds for this run even when writing fails.
  Status remember(const std::string& origin, PermissionKind kind, const std::string& detail,
                  PermissionDecision decision);

  // The origins remembered as allowed or as blocked for notifications.
  std::vector<std::string> notificationOrigins(PermissionDecision decision) const;

 private:
  using Key = std::tuple<std::string, PermissionKind, std::string>;

  Status write() const;

  std::string directory_;
  std::map<Key, PermissionDecision> answers_;
};

// The name a kind has in the file ("notifications", "camera", ...), and back.
std::string permissionKindName(PermissionKind kind);
std::optional<PermissionKind> permissionKindFromName(const std::string& name);

// What the prompt for a request says.
struct PermissionPromptText {
  std::string title;
  std::string content;
};
PermissionPromptText describePermission(const PermissionRequest& request);

// Decides the sites' permission requests: what the machine cannot give is refused at once, a
// remembered answer is given again, and anything else is put to the person in a modal alert
// ("Block" / "Allow") whose answer is remembered for the site's origin. Closing the alert without
// an answer refuses for now and remembers nothing. Requests for the same thing from the same
// origin while its alert shows share that alert.
class PermissionRules {
 public:
  static constexpr const char* kAllow = "Allow";
  static constexpr const char* kBlock = "Block";

  // `notificationsChanged` is told after a notification answer was remembered, so that the web
  // engine can be told of it.
  PermissionRules(Navigator& navigator, std::shared_ptr<PermissionStore> store,
                  std::function<void(const PermissionStore&)> notificationsChanged = {});
  ~PermissionRules();
  PermissionRules(const PermissionRules&) = delete;
  PermissionRules& operator=(const PermissionRules&) = delete;

  void decide(const PermissionRequest& request, PermissionAnswer answer);

 private:
  struct Prompt;
  using Key = std::tuple<std::string, PermissionKind, std::string>;

  Navigator& navigator_;
  std::shared_ptr<PermissionStore> store_;
  std::function<void(const PermissionStore&)> notificationsChanged_;
  std::map<Key, std::weak_ptr<Prompt>> prompts_;
};

}  // namespace tavrin
