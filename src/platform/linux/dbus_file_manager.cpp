/*
 * Asks the file manager to show a file in two asynchronous steps: getting the session bus, then
 * calling ShowItems on it. One heap-allocated ShowRequest passes through both callbacks as their
 * user data, and the callback that ends the chain reports through `done` and frees it.
 */
#include "platform/linux/dbus_file_manager.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace tavrin {
namespace {

// One request on its way through the session bus.
struct ShowRequest {
  std::function<void(bool shown)> done;
  std::string uri;
};

// Takes ownership back from `data`, so the request is freed after `done` runs; an error, including
// the timeout, leaves `reply` null and reports false.
void onShowItemsReplied(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  request->done(reply != nullptr);
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<ShowRequest*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
  // Without a bus no second callback will run, so the request must be finished and freed here.
  if (bus == nullptr) {
    std::unique_ptr<ShowRequest> owned(request);
    owned->done(false);
    return;
  }
  // g_variant_new consumes the builder through "as", so it needs no clearing.
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", request->uri.c_str());
  // The file manager opens the folder with the file selected.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                         nullptr, onShowItemsReplied, request);
}

}  // namespace

void DBusFileManager::showItem(const std::string& path, std::function<void(bool shown)> done) {
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus,
            new ShowRequest{std::move(done), uri != nullptr ? uri : ""});
}

}  // namespace tavrin
