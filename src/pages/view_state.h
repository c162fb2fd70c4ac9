#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace tavrin {

// What the window looked like when it was last closed, kept for the next start: its size, whether
// it was maximised, and the page zoom. Not settings of the site: it lives in the user's state
// directory (window.ini, a key file), never beside the settings boxes. Each read takes the file
// as it is now and each write replaces it whole (written aside, then renamed), so a crash leaves
// one or the other.
class ViewState {
 public:
  struct Window {
    int width = 0;
    int height = 0;
    bool maximized = false;
  };

  // `directory` holds the file; it is created with the first write.
  explicit ViewState(std::string directory = defaultDirectory());

  // userStateDirectory(): $XDG_STATE_HOME/tavrin on Linux (~/.local/state/tavrin when unset).
  static std::string defaultDirectory();

  std::string path() const;

  // The last window, when one was kept with a usable size.
  std::optional<Window> window() const;
  // The last page zoom, 1.0 when none was kept.
  double zoom() const;

  Status saveWindow(const Window& window);
  Status saveZoom(double zoom);

 private:
  std::string directory_;
};

}  // namespace tavrin
