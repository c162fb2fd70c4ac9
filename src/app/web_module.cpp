// The module with the web engine: built as libtavrin-web.so and loaded by the program after the
// intro's first frame.
#include "app/web_module.h"

#include <webkit/webkit.h>

#include "platform/gtk/webkit_web_view.h"
#include "views/gtk/pages/permission_prompt.h"
#include "views/gtk/pages/web_page.h"

namespace tavrin {
namespace {

class WebKitModule final : public WebModule {
 public:
  explicit WebKitModule(const WebModuleDeps& deps) : deps_(deps) {}

  void warm() override {
    engine().prewarm();
    webkit_network_session_prefetch_dns(engine().session(), deps_.services.config.homeHost.c_str());
  }

  std::unique_ptr<Screen> makeWebPage() override {
    return std::make_unique<WebPage>(WebPage::Deps{deps_.services, engine()},
                                     deps_.services.config.homeUrl);
  }

 private:
  WebEngine& engine() {
    if (!engine_) {
      engine_ = std::make_unique<WebEngine>();
      // Before any page starts: sites see the notification answers kept from earlier runs.
      seedNotificationPermissions(*engine_);
      // Without a GPU the engine's accelerated path runs on software GL, which costs tens of MiB
      // and seconds before the first picture; plain drawing serves a page.
      if (deps_.engineAccelerationOff) {
        webkit_settings_set_hardware_acceleration_policy(engine_->settings(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      }
    }
    return *engine_;
  }

  WebModuleDeps deps_;
  std::unique_ptr<WebEngine> engine_;
};

}  // namespace
}  // namespace tavrin

extern "C" __attribute__((visibility("default"))) int tavrin_web_module_interface() {
  return tavrin::kWebModuleInterface;
}

extern "C" __attribute__((visibility("default"))) tavrin::WebModule* tavrin_web_module_create(
    const tavrin::WebModuleDeps* deps) {
  return new tavrin::WebKitModule(*deps);
}
