#include "views/gtk/window_state.h"

namespace tavrin {

void keepWindowState(Gtk::Window& window, ViewState& state) {
  if (auto kept = state.window()) {
    window.set_default_size(kept->width, kept->height);
    if (kept->maximized) window.maximize();
  }
  window.signal_close_request().connect(
      [&window, &state] {
        // GTK keeps the size the window has when not maximised as its default size.
        int width = 0, height = 0;
        window.get_default_size(width, height);
        if (width <= 0 || height <= 0) {
          width = window.get_width();
          height = window.get_height();
        }
        state.saveWindow({width, height, window.is_maximized()});
        return false;  // the window closes
      },
      false);
}

}  // namespace tavrin
