#include "platform/gtk/gtk_accessible.h"

#include <dlfcn.h>

namespace tavrin {
namespace {

// gtk_accessible_announce (GTK 4.14) as found in the running GTK, or null.
using AnnounceFn = void (*)(GtkAccessible*, const char*, int);

AnnounceFn gtkAnnounce() {
  static const AnnounceFn fn =
      reinterpret_cast<AnnounceFn>(dlsym(RTLD_DEFAULT, "gtk_accessible_announce"));
  return fn;
}

// GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_MEDIUM in GTK 4.14.
constexpr int kPriorityMedium = 1;

constexpr const char* kLiveRegion = "tavrin-live-region";

}  // namespace

void setAccessibleLabel(Gtk::Widget& widget, const std::string& name) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
}

void setAccessibleRole(Gtk::Widget& widget, GtkAccessibleRole role) {
  g_object_set(widget.gobj(), "accessible-role", role, nullptr);
}

void hideFromReaders(Gtk::Widget& widget) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

void describeAsAlertDialog(Gtk::Widget& card, Gtk::Label& title, Gtk::Label& message) {
  GtkAccessible* a = GTK_ACCESSIBLE(card.gobj());
  gtk_accessible_update_relation(a, GTK_ACCESSIBLE_RELATION_LABELLED_BY, title.gobj(), nullptr,
                                 GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, message.gobj(), nullptr, -1);
  // The name comes from the relation (GTK would join a label given as well to it); GTK 4.8
  // reads no description from the relation, so the message is given as text too.
  const std::string description = message.get_text();
  gtk_accessible_update_property(a, GTK_ACCESSIBLE_PROPERTY_MODAL, TRUE,
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description.c_str(), -1);
}

void makeLiveRegion(Gtk::Window& window, Gtk::Label& label) {
  setAccessibleRole(label, GTK_ACCESSIBLE_ROLE_ALERT);
  label.set_text("");
  // Without a name readers would be given the widget's type name.
  setAccessibleLabel(label, "");
  label.set_can_target(false);
  g_object_set_data(G_OBJECT(window.gobj()), kLiveRegion, label.gobj());
  // Gone with the label, so that a window that outlives it speaks through no freed label.
  g_object_weak_ref(
      G_OBJECT(label.gobj()),
      [](gpointer w, GObject* gone) {
        if (g_object_get_data(G_OBJECT(w), kLiveRegion) == gone) {
          g_object_set_data(G_OBJECT(w), kLiveRegion, nullptr);
        }
      },
      window.gobj());
}

void announce(Gtk::Widget& from, const std::string& text) {
  GtkRoot* root = gtk_widget_get_root(from.gobj());
  auto* region = root != nullptr
                     ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(root), kLiveRegion))
                     : nullptr;
  if (AnnounceFn fn = gtkAnnounce()) {
    fn(GTK_ACCESSIBLE(region != nullptr ? region : from.gobj()), text.c_str(), kPriorityMedium);
    return;
  }
  if (region == nullptr) return;
  // The same words twice would be no change of name: readers would not hear them again.
  GObject* object = G_OBJECT(region);
  const auto* last = static_cast<const char*>(g_object_get_data(object, "tavrin-said"));
  const std::string said = last != nullptr && text == last ? text + " " : text;
  g_object_set_data_full(object, "tavrin-said", g_strdup(said.c_str()), g_free);
  gtk_accessible_update_property(GTK_ACCESSIBLE(region), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 said.c_str(), -1);
}

bool gtkAnnounces() {
  return gtkAnnounce() != nullptr;
}

}  // namespace tavrin
