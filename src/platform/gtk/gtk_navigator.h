#pragma once

#include <gdk/gdk.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/look.h"
#include "core/navigator.h"
#include "platform/gtk/gtk_first_frame.h"
#include "platform/gtk/gtk_screen.h"

namespace tavrin {

// How alerts draw their texts. The app passes its shared styles; the defaults are the same.
struct NavigatorLook {
  TextStyle title{"Lato", 700, 15, brandColor};
  TextStyle content{"Lato", 500, 15, brandColor};
  TextStyle action{"Lato", 700, 15, 0xFFFFFFFF};
};

// The route manager over one window: a stack of GtkScreen, modal alerts stacked over it inside the
// window (each on its own scrim), and one snackbar above everything.
class GtkNavigator final : public Navigator {
 public:
  using Look = NavigatorLook;

  explicit GtkNavigator(Gtk::Window& window, Look look = {});
  ~GtkNavigator() override;
  GtkNavigator(const GtkNavigator&) = delete;
  GtkNavigator& operator=(const GtkNavigator&) = delete;

  // The first screen shows at once; later ones fade in over the old ones, which then go.
  void replaceAll(ScreenBuilder build) override;
  void showDialog(AlertDialog dialog) override;
  void goBack() override;
  void showSnackbar(Snackbar snackbar) override;

  // What is shown, for tests and for the app.
  std::size_t routeCount() const { return routes_.size(); }
  GtkScreen* topScreen() const { return routes_.empty() ? nullptr : routes_.back().get(); }
  std::size_t dialogCount() const { return dialogs_.size(); }
  // The top dialog's root widget (scrim and card), or nullptr.
  Gtk::Widget* topDialogWidget() const;
  bool snackbarShown() const { return snackbar_ != nullptr; }
  Gtk::Widget* snackbarWidget() const;
  bool fading() const { return fadeTick_ != 0; }

 private:
  struct DialogLayer;
  struct SnackbarLayer;

  void finishFade();
  void closeTopDialog();
  void closeSnackbar();
  void updateModality();
  // F6 and Shift+F6: from the screen's main part to each region a view marks as a landmark
  // (the "tavrin-landmark" style class, such as the download notices) and back. False when the
  // screen shows none: the key is left to the page.
  bool moveBetweenRegions(bool backward);
  void setMainFocus(GtkWidget* widget);
  // Widgets are freed on a later turn: a dialog may be closed from its own button's handler.
  void bury(std::unique_ptr<DialogLayer> layer);
  void bury(std::unique_ptr<SnackbarLayer> layer);
  void bury(std::unique_ptr<GtkScreen> screen);
  void scheduleBurial();

  Gtk::Window& window_;
  Look look_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Glib::RefPtr<Gtk::EventControllerKey> keys_;
  Gtk::Overlay root_;        // routes, then dialogs, then the snackbar
  Gtk::Overlay routeLayer_;  // every route screen fills it; the top one is drawn last
  Gtk::Label liveRegion_;    // what screen readers are told without the focus moving
  std::optional<AfterFirstFrame> liveRegionLater_;

  std::vector<std::unique_ptr<GtkScreen>> routes_;
  guint fadeTick_ = 0;
  gint64 fadeStart_ = -1;

  std::vector<std::unique_ptr<DialogLayer>> dialogs_;
  GtkWidget* focusBeforeDialogs_ = nullptr;  // weak: cleared by GObject when the widget goes
  GtkWidget* mainFocus_ = nullptr;           // weak: where F6 returns to from the landmarks

  std::unique_ptr<SnackbarLayer> snackbar_;

  std::vector<std::unique_ptr<DialogLayer>> buriedDialogs_;
  std::vector<std::unique_ptr<SnackbarLayer>> buriedSnackbars_;
  std::vector<std::unique_ptr<GtkScreen>> buriedScreens_;
  sigc::connection burial_;
};

}  // namespace tavrin
