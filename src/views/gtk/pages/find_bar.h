#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/searchentry.h>

#include "core/web_view.h"

namespace tavrin {

// Find in page: a small bar with the text to find, the number of matches, previous, next and
// close, over the web view's find. Return and the down arrow go to the next match,
// Shift+Return and the up arrow to the previous one, Escape closes.
class FindBar {
 public:
  // `page` gets the keyboard back when the bar closes.
  FindBar(WebViewControllerPtr controller, Gtk::Widget& page);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  Gtk::Widget& widget() { return bar_; }

  // Shows the bar with the keyboard in its field, the last text selected.
  void open();
  // Hides it, takes the highlights off the page and gives the page the keyboard back.
  void close();
  bool isOpen() const { return bar_.get_visible(); }

  // What tests look at.
  Gtk::SearchEntry& entry() { return entry_; }
  Gtk::Label& matches() { return matches_; }
  Gtk::Button& nextButton() { return next_; }
  Gtk::Button& previousButton() { return previous_; }

 private:
  void search();
  void step(bool forward);
  void showMatches(unsigned count);

  WebViewControllerPtr controller_;
  Gtk::Widget& page_;
  Gtk::Box bar_;
  Gtk::SearchEntry entry_;
  Gtk::Label matches_;
  Gtk::Button previous_;
  Gtk::Button next_;
  Gtk::Button close_;
};

}  // namespace tavrin
