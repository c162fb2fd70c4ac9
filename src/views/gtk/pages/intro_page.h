#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include <optional>

#include "pages/intro_page_state.h"
#include "platform/gtk/gtk_first_frame.h"
#include "platform/gtk/gtk_screen.h"

namespace tavrin {

// The first screen: the emblem, a globe, on brandColor. One second after its first frame it hands
// over for good to the screen `next` builds.
class IntroPage final : public GtkScreen {
 public:
  IntroPage(Loop& loop, Navigator& navigator, ScreenBuilder next);
  ~IntroPage() override;

  Gtk::Widget& widget() override { return root_; }

 private:
  IntroPageState state_;
  Gtk::Overlay root_;
  // The fill is drawn, not styled: a stylesheet can arrive after the first frames.
  Gtk::DrawingArea fill_;
  Gtk::Box emblemBox_;
  // The globe, drawn from its coverage prepared at build time: a label would load the font
  // machinery (fontconfig, Pango) before the first frame, a tenth of the start-up.
  Gtk::DrawingArea emblem_;
  // One second after the first frame, the hand-over.
  std::optional<AfterFirstFrame> firstFrame_;
};

}  // namespace tavrin
