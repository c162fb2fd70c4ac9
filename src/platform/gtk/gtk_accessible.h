#pragma once

#include <gtkmm/widget.h>

#include <string>

namespace tavrin {

// Names `widget` for assistive tools (screen readers read this, not the widget's type).
void setAccessibleLabel(Gtk::Widget& widget, const std::string& name);

}  // namespace tavrin
