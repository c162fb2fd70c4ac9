#pragma once

#include <gtkmm/widget.h>

#include "core/navigator.h"

namespace tavrin {

// A screen the GTK navigator can show: it owns its widget for as long as it is on the route
// stack. "Mounted" is the widget being part of the window's shown tree.
class GtkScreen : public Screen {
 public:
  virtual Gtk::Widget& widget() = 0;
};

}  // namespace tavrin
