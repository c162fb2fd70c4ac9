#include "platform/gtk/gtk_first_frame.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>

#include <utility>

namespace tavrin {

AfterFirstFrame::AfterFirstFrame(Gtk::Widget& widget, std::function<void()> fn, bool onIdle)
    : widget_(widget), fn_(std::move(fn)), onIdle_(onIdle) {
  if (widget_.get_mapped()) {
    start();
  } else {
    mapped_ = widget_.signal_map().connect([this] { start(); });
  }
}

AfterFirstFrame::~AfterFirstFrame() {
  cancel();
}

void AfterFirstFrame::cancel() {
  mapped_.disconnect();
  idle_.disconnect();
  if (clock_ != nullptr) {
    // The window's end takes the clock's handlers with it: disconnect only what is still there.
    if (g_signal_handler_is_connected(clock_, afterPaint_)) {
      g_signal_handler_disconnect(clock_, afterPaint_);
    }
    g_object_unref(clock_);
    clock_ = nullptr;
  }
}

void AfterFirstFrame::start() {
  mapped_.disconnect();
  if (done_ || clock_ != nullptr) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget_.gobj());
  if (clock == nullptr) {
    fire();
    return;
  }
  clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  afterPaint_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(onAfterPaint), this);
  widget_.queue_draw();
}

void AfterFirstFrame::onAfterPaint(GdkFrameClock*, gpointer self) {
  auto* wait = static_cast<AfterFirstFrame*>(self);
  wait->cancel();
  if (!wait->onIdle_) {
    wait->fire();
    return;
  }
  wait->idle_ = Glib::signal_idle().connect([wait] {
    wait->fire();
    return false;
  });
}

void AfterFirstFrame::fire() {
  if (done_) return;
  done_ = true;
  // The function may end the owner of this object: nothing is touched after it.
  auto fn = std::move(fn_);
  fn();
}

}  // namespace tavrin
