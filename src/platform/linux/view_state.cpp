/*
 * Keeps the window's size, its maximized state and the page zoom in one key file. Nothing is
 * cached: the getters load the file anew, and the savers go through update(), which loads it,
 * changes one group and writes everything back, so saving the zoom leaves the window's values in
 * place. A missing or damaged file reads as an empty one, which gives no window and a zoom of 1.0.
 */
#include "platform/linux/view_state.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <functional>
#include <memory>

#include "core/state_files.h"

namespace tavrin {
namespace {

constexpr const char* kFileName = "window.ini";
constexpr const char* kWindow = "window";
constexpr const char* kPage = "page";

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)>;

KeyFile readFile(const std::string& path) {
  KeyFile file(g_key_file_new(), &g_key_file_unref);
  // Missing or damaged: nothing kept.
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // A failed load is replaced by a fresh, empty key file, so callers always have an object to
    // query and their lookups simply find no key.
    file.reset(g_key_file_new());
  }
  return file;
}

// Changes the file as it is now and writes it back whole.
Status update(const std::string& directory, const std::string& path,
              const std::function<void(GKeyFile*)>& change) {
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
    return Error::generic("Cannot create " + directory);
  }
  // Read just before the change, so groups that the change does not touch survive. A damaged file
  // starts again from empty here and is overwritten by the save.
  KeyFile file = readFile(path);
  change(file.get());
  g_autoptr(GError) error = nullptr;
  // g_key_file_save_to_file writes a temporary file and renames it over the old one.
  if (!g_key_file_save_to_file(file.get(), path.c_str(), &error)) {
    return Error::generic(error != nullptr ? error->message : "Cannot write " + path);
  }
  return okStatus();
}

}  // namespace

ViewState::ViewState(std::string directory) : directory_(std::move(directory)) {}

std::string ViewState::defaultDirectory() {
  return userStateDirectory();
}

std::string ViewState::path() const {
  return joinPath(directory_, kFileName);
}

std::optional<ViewState::Window> ViewState::window() const {
  KeyFile file = readFile(path());
  g_autoptr(GError) error = nullptr;
  Window w;
  w.width = g_key_file_get_integer(file.get(), kWindow, "width", &error);
  // The getter returns 0 on failure, so only the error tells a missing key from a stored number.
  // It must also still be null when passed to the next call.
  if (error != nullptr) return std::nullopt;
  w.height = g_key_file_get_integer(file.get(), kWindow, "height", &error);
  if (error != nullptr) return std::nullopt;
  // A size no screen has is a damaged file, not a window to restore.
  if (w.width < 100 || w.height < 100 || w.width > 32768 || w.height > 32768) return std::nullopt;
  // A missing or unreadable value counts as not maximized; the size alone is enough to restore a
  // window.
  w.maximized = g_key_file_get_boolean(file.get(), kWindow, "maximized", nullptr) != FALSE;
  return w;
}

double ViewState::zoom() const {
  KeyFile file = readFile(path());
  g_autoptr(GError) error = nullptr;
  const double zoom = g_key_file_get_double(file.get(), kPage, "zoom", &error);
  // The text may parse as a number and still be useless as a factor: 0, -2, infinity and NaN all
  // give 1.0, as a missing key does.
  return error == nullptr && std::isfinite(zoom) && zoom > 0 ? zoom : 1.0;
}

Status ViewState::saveWindow(const Window& window) {
  return update(directory_, path(), [&](GKeyFile* file) {
    g_key_file_set_integer(file, kWindow, "width", window.width);
    g_key_file_set_integer(file, kWindow, "height", window.height);
    g_key_file_set_boolean(file, kWindow, "maximized", window.maximized);
  });
}

Status ViewState::saveZoom(double zoom) {
  // g_key_file_set_double writes a decimal point whatever the locale.
  return update(directory_, path(),
                [&](GKeyFile* file) { g_key_file_set_double(file, kPage, "zoom", zoom); });
}

}  // namespace tavrin
