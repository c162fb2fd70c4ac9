#include "pages/view_state.h"

#include <cmath>
#include <utility>

#include "core/key_file.h"
#include "core/state_files.h"

namespace tavrin {
namespace {

constexpr const char* kFileName = "window.ini";
constexpr const char* kWindow = "window";
constexpr const char* kPage = "page";

// A missing file keeps nothing; a damaged one keeps what can still be read of it.
KeyFile readFile(const std::string& path) {
  const std::optional<std::string> text = readStateFile(path);
  return text ? KeyFile::parse(*text) : KeyFile();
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
  const KeyFile file = readFile(path());
  const std::optional<long long> width = file.getInteger(kWindow, "width");
  const std::optional<long long> height = file.getInteger(kWindow, "height");
  // A size no screen has is a damaged file, not a window to restore.
  const auto usable = [](const std::optional<long long>& n) {
    return n && *n >= 100 && *n <= 32768;
  };
  if (!usable(width) || !usable(height)) return std::nullopt;
  return Window{static_cast<int>(*width), static_cast<int>(*height),
                file.getBoolean(kWindow, "maximized").value_or(false)};
}

double ViewState::zoom() const {
  const std::optional<double> zoom = readFile(path()).getDouble(kPage, "zoom");
  return zoom && std::isfinite(*zoom) && *zoom > 0 ? *zoom : 1.0;
}

// Each save changes the file as it is now, keeping what the other one wrote.
Status ViewState::saveWindow(const Window& window) {
  KeyFile file = readFile(path());
  file.setInteger(kWindow, "width", window.width);
  file.setInteger(kWindow, "height", window.height);
  file.setBoolean(kWindow, "maximized", window.maximized);
  return replaceStateFile(directory_, kFileName, file.text());
}

Status ViewState::saveZoom(double zoom) {
  KeyFile file = readFile(path());
  file.setDouble(kPage, "zoom", zoom);
  return replaceStateFile(directory_, kFileName, file.text());
}

}  // namespace tavrin
