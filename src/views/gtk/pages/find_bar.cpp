#include "views/gtk/pages/find_bar.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/eventcontrollerkey.h>

#include <string>

#include "core/look.h"
#include "platform/gtk/gtk_accessible.h"
#include "platform/gtk/gtk_css.h"

namespace tavrin {
namespace {

std::string css() {
  // The screens' text in a smaller, regular cut: the count stays out of the way.
  TextStyle text = App::mainFontStyle3().withWeight(400);
  text.size = 13;
  return ".tavrin-findbar { background-color: #ffffff; padding: 6px 8px; margin: 6px 12px;"
         " border-radius: 6px; box-shadow: 0 3px 5px -1px rgba(0, 0, 0, 0.2),"
         " 0 5px 8px 0 rgba(0, 0, 0, 0.14), 0 1px 14px 0 rgba(0, 0, 0, 0.12); }\n"
         ".tavrin-findbar label { " +
         cssFont(text) +
         " }\n"
         ".tavrin-findbar button { background: " +
         cssColor(brandColor) +
         "; color: #ffffff; border: none; box-shadow: none; min-width: 28px; min-height: 28px;"
         " padding: 0 6px; border-radius: 4px; }\n"
         // Under an alert only its scrim darkens the bar.
         ".tavrin-findbar button:disabled, .tavrin-findbar button:disabled image {"
         " -gtk-icon-filter: none; }\n"
         ".tavrin-findbar button:focus-visible { outline: 2px solid " +
         cssColor(brandColor) + "; outline-offset: 2px; }\n";
}

void iconButton(Gtk::Button& button, const char* icon, const char* name) {
  button.set_icon_name(icon);
  button.set_tooltip_text(name);
  setAccessibleLabel(button, name);
}

}  // namespace

FindBar::FindBar(WebViewControllerPtr controller, Gtk::Widget& page)
    : controller_(std::move(controller)), page_(page), bar_(Gtk::Orientation::HORIZONTAL, 6) {
  ensureDisplayCss("find-bar", css);
  bar_.add_css_class("tavrin-findbar");
  bar_.add_css_class("tavrin-landmark");
  setAccessibleLabel(bar_, "Find in page");
  bar_.set_halign(Gtk::Align::END);
  bar_.set_valign(Gtk::Align::START);
  bar_.set_visible(false);

  // Through the property: gtkmm 4.8 derives SearchEntry from Entry, but GTK's search entry is no
  // GtkEntry, and Entry's setter ends in a critical.
  entry_.property_placeholder_text() = "Find in page";
  // Readers do not read a placeholder as the field's name.
  setAccessibleLabel(entry_, "Find in page");
  entry_.set_width_chars(22);
  matches_.set_width_chars(11);
  matches_.set_xalign(0);
  iconButton(previous_, "go-up-symbolic", "Previous match");
  iconButton(next_, "go-down-symbolic", "Next match");
  iconButton(close_, "window-close-symbolic", "Close find bar");
  bar_.append(entry_);
  bar_.append(matches_);
  bar_.append(previous_);
  bar_.append(next_);
  bar_.append(close_);

  entry_.signal_search_changed().connect([this] { search(); });
  entry_.signal_activate().connect([this] { step(true); });
  entry_.signal_next_match().connect([this] { step(true); });
  entry_.signal_previous_match().connect([this] { step(false); });
  entry_.signal_stop_search().connect([this] { close(); });
  previous_.signal_clicked().connect([this] { step(false); });
  next_.signal_clicked().connect([this] { step(true); });
  close_.signal_clicked().connect([this] { close(); });

  // Shift+Return and the arrows, before the field sees them.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType(0);
        if ((keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) && shift) {
          step(false);
          return true;
        }
        if (keyval == GDK_KEY_Up || keyval == GDK_KEY_Down) {
          step(keyval == GDK_KEY_Down);
          return true;
        }
        if (keyval == GDK_KEY_Escape) {
          close();
          return true;
        }
        return false;
      },
      false);
  bar_.add_controller(keys);

  // The bar lives as long as the page's web view; the controller does nothing once that is gone.
  controller_->setFindListener([this](unsigned count) { showMatches(count); });
}

FindBar::~FindBar() {
  controller_->setFindListener({});
}

void FindBar::open() {
  bar_.set_visible(true);
  entry_.grab_focus();
  entry_.select_region(0, -1);
  if (!entry_.get_text().empty()) search();
}

void FindBar::close() {
  if (!bar_.get_visible()) return;
  controller_->finishFind();
  matches_.set_text("");
  bar_.set_visible(false);
  page_.grab_focus();
}

void FindBar::search() {
  const std::string text = entry_.get_text();
  if (text.empty()) {
    controller_->finishFind();
    matches_.set_text("");
    return;
  }
  controller_->find(text);
}

void FindBar::step(bool forward) {
  if (entry_.get_text().empty()) return;
  // The controller moves from the last search; a changed text starts a new one.
  if (std::string(entry_.get_text()) != controller_->findText()) {
    search();
    return;
  }
  forward ? controller_->findNext() : controller_->findPrevious();
}

void FindBar::showMatches(unsigned count) {
  const std::string text = count == 0   ? "No matches"
                           : count == 1 ? "1 match"
                                        : std::to_string(count) + " matches";
  matches_.set_text(text);
  // The focus stays in the field: readers are told the count.
  announce(matches_, text);
}

}  // namespace tavrin
