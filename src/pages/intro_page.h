#pragma once

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>

#include "pages/intro_page_state.h"
#include "platform/gtk_screen.h"

namespace tavrin {

// The first screen: the emblem, a globe, on brandColor. One second after its first frame it hands
// over for good to the screen `next` builds.
class IntroPage final : public GtkScreen {
 public:
  IntroPage(Loop& loop, Navigator& navigator, ScreenBuilder next);
  ~IntroPage() override;

  Gtk::Widget& widget() override { return root_; }

 private:
  void onMap();
  void stopWaitingForPaint();

  IntroPageState state_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Gtk::Box root_;
  Gtk::Box emblemBox_;
  Gtk::Label emblem_;
  bool mappedOnce_ = false;
  GdkFrameClock* clock_ = nullptr;  // held while waiting for the first frame's end
  gulong afterPaint_ = 0;
};

}  // namespace tavrin
