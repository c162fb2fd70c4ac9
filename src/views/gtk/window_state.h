#pragma once

#include <gtkmm/window.h>

#include "pages/view_state.h"

namespace tavrin {

// Gives `window` the size and maximised state it had when it was last closed, and keeps them
// again when it is closed. Call before the window is first shown; `state` must outlive it.
void keepWindowState(Gtk::Window& window, ViewState& state);

}  // namespace tavrin
