#include "platform/gtk/gtk_accessible.h"

#include <gtk/gtk.h>

namespace tavrin {

void setAccessibleLabel(Gtk::Widget& widget, const std::string& name) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
}

}  // namespace tavrin
