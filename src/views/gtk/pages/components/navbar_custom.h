#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/widget.h>
#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <string>

#include "core/app_config.h"
#include "core/navigator.h"
#include "core/web_view.h"
#include "pages/components/navbar_custom_state.h"

namespace tavrin {

// One round button of the bar: a brand-coloured disc around a 40 x 40 content box. Runs
// `action` when clicked or activated from the keyboard.
class IconNavBar {
 public:
  // `content` is a managed widget; the button takes it.
  IconNavBar(std::function<void()> action, Gtk::Widget* content, const char* accessibleName);
  Gtk::Button& widget() { return button_; }

 private:
  Gtk::Button button_;
};

// The floating navigation bar: a dark panel with, at the right edge, a home button and, while
// the web view can go back, a back button. The web page screen places widget() on the edge
// named by barPosition ("top", "bottom" or "right") and calls describe() at each of its own
// descriptions. Alt+Home and Alt+Left run the two buttons' actions from anywhere in the window.
class NavbarCustom {
 public:
  NavbarCustom(const AppConfig& config, Navigator& navigator, std::string barPosition);
  NavbarCustom(const NavbarCustom&) = delete;
  NavbarCustom& operator=(const NavbarCustom&) = delete;
  ~NavbarCustom();

  Gtk::Widget& widget() { return panel_; }
  Gtk::Button& homeButton() { return home_.widget(); }
  Gtk::Button& backButton() { return back_.widget(); }
  // What the two buttons do, for the screen's own shortcuts.
  void home() { state_.home(); }
  void back() { state_.back(); }
  // One description of the web page screen: hands the bar the controller in force (may be null).
  void describe(WebViewControllerPtr controller);

 private:
  void render();
  void addShortcuts();

  struct Rendered {
    bool present;
    bool backAvailable;
    double barLength;
    bool operator==(const Rendered&) const = default;
  };

  std::string barPosition_;
  Gtk::Box panel_;
  Gtk::Box column_;
  IconNavBar home_;
  IconNavBar back_;
  NavbarCustomState state_;
  std::optional<Rendered> rendered_;
  sigc::connection mapped_;
  sigc::connection unmapped_;
};

}  // namespace tavrin
