/*
 * Loads the CSS into a new provider on each call and attaches it to the default display, so
 * repeated calls add further providers instead of replacing earlier ones.
 */
#include "platform/gtk_css.h"

#include <gdkmm/display.h>
#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace tavrin {

bool addDisplayCss(const std::string& css) {
  auto display = Gdk::Display::get_default();
  if (!display) return false;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  Gtk::StyleContext::add_provider_for_display(display, provider,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return true;
}

}  // namespace tavrin
