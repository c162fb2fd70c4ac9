#pragma once

#include <gdk/gdk.h>
#include <gtkmm/widget.h>
#include <sigc++/connection.h>

#include <functional>

namespace tavrin {

// Runs a function once, after the first frame that shows a widget has been painted: the moment
// a screen is really on the display, which "map" is not (a mapped widget may not be drawn yet).
// Waiting starts when the widget is first mapped, or at once when it is mapped already. Without
// a frame clock (no display) the function runs when the widget is mapped.
//
// Destroying it, or calling cancel(), stops the wait; the function then never runs.
class AfterFirstFrame {
 public:
  // `onIdle`: run on the loop's next idle turn after the paint rather than inside it, so that
  // the frame reaches the display before the function's work begins.
  AfterFirstFrame(Gtk::Widget& widget, std::function<void()> fn, bool onIdle = false);
  ~AfterFirstFrame();
  AfterFirstFrame(const AfterFirstFrame&) = delete;
  AfterFirstFrame& operator=(const AfterFirstFrame&) = delete;

  void cancel();
  // Whether the function has run.
  bool done() const { return done_; }

 private:
  void start();
  void fire();
  static void onAfterPaint(GdkFrameClock* clock, gpointer self);

  Gtk::Widget& widget_;
  std::function<void()> fn_;
  bool onIdle_;
  bool done_ = false;
  sigc::connection mapped_;
  sigc::connection idle_;
  GdkFrameClock* clock_ = nullptr;  // held while waiting for the paint
  gulong afterPaint_ = 0;
};

}  // namespace tavrin
