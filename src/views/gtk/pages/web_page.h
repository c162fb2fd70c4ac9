#pragma once

#include <gdk/gdk.h>
#include <glibmm/extraclassinit.h>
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
#include <optional>
#include <string>
#include <vector>

#include "pages/page_keys_rules.h"
#include "pages/screen_services.h"
#include "pages/view_state.h"
#include "pages/web_page_state.h"
#include "platform/gtk/gtk_first_frame.h"
#include "platform/gtk/gtk_screen.h"
#include "platform/gtk/web_engine_port.h"
#include "views/gtk/pages/components/navbar_custom.h"
#include "views/gtk/pages/downloads_view.h"
#include "views/gtk/pages/find_bar.h"

namespace tavrin {

// An overlay that lets its owner decide where keyboard focus goes when the toolkit moves it
// through the overlay (Tab, Shift+Tab), before the toolkit's own choice by position.
class FocusOverlay : public Glib::ExtraClassInit, public Gtk::Overlay {
 public:
  FocusOverlay();
  // Returns true when it has placed the focus itself.
  std::function<bool(Gtk::DirectionType)> onFocusMove;

 private:
  static void classInit(void* klass, void* data);
};

// The main screen: the home site in a web view over the red offline layer, the navigation bar
// at its stored place and a thin load-progress bar on the top edge. A failed load that the red
// layer does not explain shows a notice with "Try again" over the view; a page whose process
// ended, or that does not answer, one with "Reload" (and "Wait").
class WebPage : public GtkScreen {
 public:
  struct Deps {
    ScreenServices services;
    // Makes the web view; reached only through its ports.
    WebEnginePort& engine;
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
  // The notice over the web view (see WebPageState::notice): its words, its button ("Try again"
  // or "Reload") and "Wait", shown only for a page that does not answer.
  Gtk::Widget& failureNotice() { return notice_; }
  Gtk::Label& failureTitle() { return noticeTitle_; }
  Gtk::Label& failureMessage() { return noticeText_; }
  Gtk::Button& tryAgainButton() { return tryAgain_; }
  Gtk::Button& waitButton() { return wait_; }
  FindBar& findBar() { return *findBar_; }
  const DownloadsView& downloads() const { return *downloads_; }
  // The page zoom indicator, shown for a moment after each change.
  Gtk::Label& zoomIndicator() { return zoomLabel_; }
  double zoom() const;
  void setZoom(double level);
  // The bar, once a position has been read; nullptr before and for unknown positions.
  NavbarCustom* navbar() { return navbar_.get(); }
  WebViewWidget& webView() { return *webView_; }

 private:
  void render();
  bool placeChild(Gtk::Widget* child, Gdk::Rectangle& where);
  void buildFailureNotice();
  bool onKey(guint keyval, Gdk::ModifierType state);
  std::vector<Gtk::Widget*> tabStops();
  bool moveFocus(Gtk::DirectionType direction);
  bool enterPage(bool backward);
  void run(PageCommand command);
  void closeWindow();

  Deps deps_;
  std::string pageUrl_;

  // Bottom to top: the offline layer (main child), the web view, the bar, the progress bar.
  FocusOverlay overlay_;
  Gtk::Box bannerSlot_;
  Gtk::Box banner_;
  Gtk::Label bannerText_;
  Gtk::ProgressBar progressBar_;
  Gtk::Box notice_;
  Gtk::Label noticeTitle_;
  Gtk::Label noticeText_;
  Gtk::Button tryAgain_;
  Gtk::Button wait_;
  Glib::RefPtr<Gtk::EventControllerKey> keys_;
  std::unique_ptr<FindBar> findBar_;
  Gtk::Label zoomLabel_;
  sigc::connection zoomLabelTimeout_;
  ViewState viewState_;
  // Event times of the last Tab that went to the page, and of the last one that took the focus
  // out of it.
  guint32 pageTabTime_ = 0;
  guint32 tabThatLeftPage_ = 0;

  std::unique_ptr<WebPageState> state_;
  std::unique_ptr<WebViewWidget> webView_;
  std::unique_ptr<NavbarCustom> navbar_;
  std::unique_ptr<DownloadsView> downloads_;
  std::optional<AfterFirstFrame> firstFrame_;
};

}  // namespace tavrin
