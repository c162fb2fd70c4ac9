#pragma once

#include <gdk/gdk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <string>

#include "app_config.h"
#include "core/loop.h"
#include "core/navigator.h"
#include "core/result.h"
#include "core/url_launcher.h"
#include "pages/components/navbar_custom.h"
#include "pages/downloads_view.h"
#include "pages/find_bar.h"
#include "pages/web_page_state.h"
#include "platform/gtk/gtk_screen.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/linux/view_state.h"
#include "storage/box_store.h"

namespace tavrin {

// The main screen: the home site in a web view over the red offline layer, the navigation bar
// at its stored place and a thin load-progress bar on the top edge. A failed load that the red
// layer does not explain shows a notice with "Try again" over the view.
class WebPage : public GtkScreen {
 public:
  struct Deps {
    const AppConfig& config;
    Navigator& navigator;
    storage::BoxStore& store;
    WebEngine& engine;
    UrlLauncher& launcher;
    Loop& loop;
    std::function<void(std::function<void(Result<bool>)>)>
        probe;  // ConnectivityProbe::internetok in the app
    // Where the page zoom is kept for the next start.
    std::string stateDirectory = ViewState::defaultDirectory();
  };

  WebPage(Deps deps, std::string pageUrl);
  ~WebPage() override;
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  Gtk::Widget& widget() override;

  // What tests look at.
  const WebPageState& state() const { return *state_; }
  Gtk::Widget& offlineLayer() { return banner_; }
  Gtk::ProgressBar& progressBar() { return progressBar_; }
  // The notice of a failed load, over the web view; shown only while the red layer is not.
  Gtk::Widget& failureNotice() { return notice_; }
  Gtk::Label& failureTitle() { return noticeTitle_; }
  Gtk::Label& failureMessage() { return noticeText_; }
  Gtk::Button& tryAgainButton() { return tryAgain_; }
  FindBar& findBar() { return *findBar_; }
  // The page zoom indicator, shown for a moment after each change.
  Gtk::Label& zoomIndicator() { return zoomLabel_; }
  double zoom() const;
  void setZoom(double level);
  // The bar, once a position has been read; nullptr before and for unknown positions.
  NavbarCustom* navbar() { return navbar_.get(); }
  WebKitWebViewAdapter& webView() { return *webView_; }

 private:
  void render();
  void onMap();
  static void onAfterPaint(GdkFrameClock* clock, gpointer self);
  bool placeChild(Gtk::Widget* child, Gdk::Rectangle& where);
  void buildFailureNotice();
  bool onKey(guint keyval, Gdk::ModifierType state);
  bool enterPageFromBar(bool backward);
  bool onBrowserKey(guint keyval, Gdk::ModifierType mods);
  void print();
  void closeWindow();
  void watchFocus();
  void onFocusMoved(Gtk::Window& window);

  Deps deps_;
  std::string pageUrl_;

  // Bottom to top: the offline layer (main child), the web view, the bar, the progress bar.
  Gtk::Overlay overlay_;
  Gtk::Box bannerSlot_;
  Gtk::Box banner_;
  Gtk::Label bannerText_;
  Gtk::ProgressBar progressBar_;
  Gtk::Box notice_;
  Gtk::Label noticeTitle_;
  Gtk::Label noticeText_;
  Gtk::Button tryAgain_;
  Glib::RefPtr<Gtk::EventControllerKey> keys_;
  std::unique_ptr<FindBar> findBar_;
  Gtk::Label zoomLabel_;
  sigc::connection zoomLabelTimeout_;
  sigc::connection printIdle_;
  ViewState viewState_;
  bool lastTabBackward_ = false;
  sigc::connection realized_;
  sigc::connection focusWatch_;
  sigc::connection focusCheck_;
  const Gtk::Widget* lastFocus_ = nullptr;  // compared only, never used

  std::unique_ptr<WebPageState> state_;
  std::unique_ptr<WebKitWebViewAdapter> webView_;
  std::unique_ptr<NavbarCustom> navbar_;
  std::unique_ptr<DownloadsView> downloads_;

  sigc::connection mapped_;
  GdkFrameClock* frameClock_ = nullptr;
  gulong afterPaint_ = 0;
  bool firstFrameSeen_ = false;
};

}  // namespace tavrin
