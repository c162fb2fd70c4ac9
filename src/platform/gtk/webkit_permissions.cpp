#define G_LOG_DOMAIN "Tavrin"

#include "platform/gtk/webkit_permissions.h"

#include <gio/gio.h>
#include <glob.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/glib_loop.h"

namespace tavrin {
namespace {

constexpr const char* kLocationService = "org.freedesktop.GeoClue2";
// The application action a click on a notification runs; its target is the notification's id.
constexpr const char* kClickAction = "web-notification-clicked";

bool anyPath(const char* pattern) {
  glob_t found{};
  const bool any = ::glob(pattern, GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
  ::globfree(&found);
  return any;
}

bool hasCamera() {
  return anyPath("/dev/video*");
}

// A capture device of the kernel's sound system, or a sound server, which may also have
// microphones (Bluetooth, USB) of its own.
bool hasMicrophone() {
  if (anyPath("/dev/snd/pcmC*D*c")) return true;
  const char* runtime = g_get_user_runtime_dir();
  for (const char* socket : {"pulse/native", "pipewire-0"}) {
    g_autofree char* path = g_build_filename(runtime, socket, nullptr);
    if (g_file_test(path, G_FILE_TEST_EXISTS)) return true;
  }
  return false;
}

using Done = std::function<void(bool)>;

// The location service is started on demand, so it counts when it runs or when the bus can start
// it. Any failure on the way (no system bus at all, in a container) counts as no service.
void askBus(GDBusConnection* bus, const char* method, Done* done,
            void (*next)(GDBusConnection*, GVariant*, Done*)) {
  GVariant* args =
      g_str_equal(method, "NameHasOwner") ? g_variant_new("(s)", kLocationService) : nullptr;
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* step =
            static_cast<std::pair<Done*, void (*)(GDBusConnection*, GVariant*, Done*)>*>(data);
        Done* d = step->first;
        auto then = step->second;
        delete step;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        then(G_DBUS_CONNECTION(source), reply, d);
      },
      new std::pair<Done*, void (*)(GDBusConnection*, GVariant*, Done*)>(done, next));
}

void afterActivatable(GDBusConnection*, GVariant* reply, Done* done) {
  bool found = false;
  if (reply != nullptr && g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
    g_autofree const char** names = nullptr;
    g_variant_get(reply, "(^a&s)", &names);
    for (const char** n = names; n != nullptr && *n != nullptr; ++n) {
      found = found || g_str_equal(*n, kLocationService);
    }
  }
  (*done)(found);
  delete done;
}

void afterOwner(GDBusConnection* bus, GVariant* reply, Done* done) {
  gboolean owned = FALSE;
  if (reply != nullptr && g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    g_variant_get(reply, "(b)", &owned);
  }
  if (owned) {
    (*done)(true);
    delete done;
    return;
  }
  askBus(bus, "ListActivatableNames", done, afterActivatable);
}

void checkLocationService(Done done) {
  g_bus_get(
      G_BUS_TYPE_SYSTEM, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* d = static_cast<Done*>(data);
        g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, nullptr);
        if (bus == nullptr) {
          (*d)(false);
          delete d;
          return;
        }
        askBus(bus, "NameHasOwner", d, afterOwner);
      },
      new Done(std::move(done)));
}

// The notifications on the desktop, by their engine id, until the page or the engine closes them.
std::map<guint64, WebKitNotification*>& shownNotifications() {
  static std::map<guint64, WebKitNotification*> shown;
  return shown;
}

std::string desktopId(guint64 id) {
  return "web-" + std::to_string(id);
}

void onClickAction(GSimpleAction*, GVariant* target, gpointer app) {
  if (target != nullptr && g_variant_is_of_type(target, G_VARIANT_TYPE_UINT64)) {
    auto& shown = shownNotifications();
    auto it = shown.find(g_variant_get_uint64(target));
    // The page hears of the click (its onclick runs) before the window comes to the front.
    if (it != shown.end()) webkit_notification_clicked(it->second);
  }
  g_application_activate(G_APPLICATION(app));
}

void ensureClickAction(GApplication* app) {
  if (g_action_map_lookup_action(G_ACTION_MAP(app), kClickAction) != nullptr) return;
  g_autoptr(GSimpleAction) action = g_simple_action_new(kClickAction, G_VARIANT_TYPE_UINT64);
  g_signal_connect(action, "activate", G_CALLBACK(onClickAction), app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
}

void onNotificationClosed(WebKitNotification* notification, gpointer) {
  const guint64 id = webkit_notification_get_id(notification);
  if (GApplication* app = g_application_get_default()) {
    g_application_withdraw_notification(app, desktopId(id).c_str());
  }
  auto& shown = shownNotifications();
  auto it = shown.find(id);
  if (it != shown.end()) {
    g_signal_handlers_disconnect_by_func(it->second,
                                         reinterpret_cast<gpointer>(onNotificationClosed), nullptr);
    g_object_unref(it->second);
    shown.erase(it);
  }
}

}  // namespace

std::optional<PermissionRequest> describeRequest(WebKitPermissionRequest* request) {
  PermissionRequest r;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    r.kind = PermissionKind::Notifications;
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    r.kind = PermissionKind::Location;
  } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
    if (webkit_user_media_permission_is_for_display_device(media)) {
      r.kind = PermissionKind::ScreenSharing;
    } else if (video && audio) {
      r.kind = PermissionKind::CameraAndMicrophone;
    } else if (video) {
      r.kind = PermissionKind::Camera;
    } else if (audio) {
      r.kind = PermissionKind::Microphone;
    } else {
      return std::nullopt;
    }
  } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    r.kind = PermissionKind::ClipboardRead;
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    r.kind = PermissionKind::DeviceList;
  } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    r.kind = PermissionKind::PointerLock;
  } else if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
    r.kind = PermissionKind::ProtectedMedia;
    const char* name = webkit_media_key_system_permission_get_name(
        WEBKIT_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request));
    r.detail = name != nullptr ? name : "";
  } else if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    r.kind = PermissionKind::StorageAccess;
    const char* domain = webkit_website_data_access_permission_request_get_requesting_domain(
        WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request));
    r.detail = domain != nullptr ? domain : "";
  } else {
    return std::nullopt;
  }
  return r;
}

std::optional<PermissionRequest> describeQuery(WebKitPermissionStateQuery* query) {
  static constexpr struct {
    const char* name;
    PermissionKind kind;
  } kNames[] = {
      {"notifications", PermissionKind::Notifications},
      {"geolocation", PermissionKind::Location},
      {"camera", PermissionKind::Camera},
      {"microphone", PermissionKind::Microphone},
  };
  const char* name = webkit_permission_state_query_get_name(query);
  if (name == nullptr) return std::nullopt;
  for (const auto& known : kNames) {
    if (!g_str_equal(name, known.name)) continue;
    PermissionRequest r;
    r.kind = known.kind;
    r.mayAsk = false;
    if (WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query)) {
      g_autofree char* text = webkit_security_origin_to_string(origin);
      r.origin = text != nullptr ? text : "";
    }
    return r;
  }
  return std::nullopt;
}

std::string pageOrigin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || uri[0] == '\0') return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) return {};
  g_autofree char* text = webkit_security_origin_to_string(origin);
  webkit_security_origin_unref(origin);
  return text != nullptr ? text : "";
}

void checkAvailable(PermissionKind kind, std::function<void(bool)> done) {
  static GLibLoop loop;
  switch (kind) {
    case PermissionKind::Location:
      checkLocationService(
          [done = std::move(done)](bool found) { loop.post([done, found] { done(found); }); });
      return;
    case PermissionKind::Camera:
      loop.post([done = std::move(done)] { done(hasCamera()); });
      return;
    case PermissionKind::Microphone:
      loop.post([done = std::move(done)] { done(hasMicrophone()); });
      return;
    case PermissionKind::CameraAndMicrophone:
      loop.post([done = std::move(done)] { done(hasCamera() && hasMicrophone()); });
      return;
    default:
      loop.post([done = std::move(done)] { done(true); });
      return;
  }
}

bool showDesktopNotification(WebKitNotification* notification) {
  GApplication* app = g_application_get_default();
  if (app == nullptr || !g_application_get_is_registered(app)) return false;
  ensureClickAction(app);

  const guint64 id = webkit_notification_get_id(notification);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  g_autoptr(GNotification) desktop = g_notification_new(title != nullptr ? title : "");
  if (body != nullptr && body[0] != '\0') g_notification_set_body(desktop, body);
  g_autofree char* action = g_strconcat("app.", kClickAction, nullptr);
  g_notification_set_default_action_and_target(desktop, action, "t", id);
  g_application_send_notification(app, desktopId(id).c_str(), desktop);

  auto& shown = shownNotifications();
  if (shown.find(id) == shown.end()) {
    shown[id] = WEBKIT_NOTIFICATION(g_object_ref(notification));
    g_signal_connect(notification, "closed", G_CALLBACK(onNotificationClosed), nullptr);
  }
  return true;
}

}  // namespace tavrin
