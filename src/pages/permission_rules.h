#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "core/navigator.h"
#include "core/web_view.h"
#include "pages/permission_store.h"

namespace tavrin {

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
