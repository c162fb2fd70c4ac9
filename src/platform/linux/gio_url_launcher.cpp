#include "platform/linux/gio_url_launcher.h"

#include <gio/gio.h>

#include <memory>

namespace tavrin {
namespace {

using Done = std::function<void(Result<bool>)>;

bool hasScheme(const std::string& url) {
  g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
  return scheme != nullptr;
}

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*done)(true);
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
    (*done)(false);  // nothing handles the scheme, so nothing was started
  } else {
    (*done)(Error::generic(error != nullptr ? error->message : "Unable to launch the URL"));
  }
}

}  // namespace

void GioUrlLauncher::canLaunch(const std::string& url, std::function<void(Result<bool>)> done) {
  bool handled = false;
  if (g_autofree char* scheme = g_uri_parse_scheme(url.c_str())) {
    g_autoptr(GAppInfo) app = g_app_info_get_default_for_uri_scheme(scheme);
    handled = app != nullptr;
  }
  loop_.post([done = std::move(done), handled] { done(handled); });
}

void GioUrlLauncher::handlerName(const std::string& url, std::function<void(std::string)> done) {
  std::string name;
  if (g_autofree char* scheme = g_uri_parse_scheme(url.c_str())) {
    if (g_autoptr(GAppInfo) app = g_app_info_get_default_for_uri_scheme(scheme)) {
      if (const char* shown = g_app_info_get_display_name(app)) name = shown;
    }
  }
  loop_.post([done = std::move(done), name = std::move(name)] { done(name); });
}

void GioUrlLauncher::launch(const std::string& url, bool /*externalApplication*/,
                            std::function<void(Result<bool>)> done) {
  // Every handler on this platform is an application of its own.
  if (!hasScheme(url)) {
    loop_.post([done = std::move(done), url] { done(Error::generic("Not a URL: " + url)); });
    return;
  }
  // GIO completes on a later turn of the default main context, also for immediate failures.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched,
                                          new Done(std::move(done)));
}

}  // namespace tavrin
