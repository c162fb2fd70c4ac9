#pragma once

#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <string>

namespace tavrin {

// Names `widget` for assistive tools (screen readers read this, not the widget's type).
void setAccessibleLabel(Gtk::Widget& widget, const std::string& name);

// Gives `widget` the role readers present it as. GTK takes a role only before the widget is
// realized: call it right after making the widget.
void setAccessibleRole(Gtk::Widget& widget, GtkAccessibleRole role);

// Marks `widget` as decoration: readers skip it.
void hideFromReaders(Gtk::Widget& widget);

// An alert's card to readers: a modal alert dialog named by its title and described by its
// message.
void describeAsAlertDialog(Gtk::Widget& card, Gtk::Label& title, Gtk::Label& message);

// Makes `label` the window's live region: the alert role, no text on screen, and announce()
// speaks through its name. Call right after making the label, and put it in the window.
void makeLiveRegion(Gtk::Window& window, Gtk::Label& label);

// Says `text` to screen readers without moving the focus, for a widget in a window. Where GTK
// has announcements (4.14 and later; looked up when running, so the same build uses them once
// the desktop's GTK has them) they carry it. With an older GTK the text becomes the name of the
// window's live region, and readers hear of the change through AT-SPI. Nothing without either.
void announce(Gtk::Widget& from, const std::string& text);

// Whether this GTK announces by itself (gtk_accessible_announce, GTK 4.14 and later).
bool gtkAnnounces();

}  // namespace tavrin
