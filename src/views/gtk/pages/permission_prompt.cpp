#include "views/gtk/pages/permission_prompt.h"

#include <memory>
#include <utility>

#include "pages/permission_rules.h"

namespace tavrin {
namespace {

void tell(WebEnginePort& engine, const PermissionStore& store) {
  engine.setNotificationPermissions(store.notificationOrigins(PermissionDecision::Allow),
                                    store.notificationOrigins(PermissionDecision::Block));
}

}  // namespace

PermissionHandler permissionPrompts(Navigator& navigator, WebEnginePort& engine) {
  auto store = std::make_shared<PermissionStore>(PermissionStore::defaultDirectory());
  store->load();
  tell(engine, *store);
  auto rules = std::make_shared<PermissionRules>(
      navigator, store, [&engine](const PermissionStore& changed) { tell(engine, changed); });
  return [rules](WebViewControllerPtr, PermissionRequest request, PermissionAnswer answer) {
    rules->decide(request, std::move(answer));
  };
}

void seedNotificationPermissions(WebEnginePort& engine) {
  PermissionStore store(PermissionStore::defaultDirectory());
  store.load();
  tell(engine, store);
}

}  // namespace tavrin
