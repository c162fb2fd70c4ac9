#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>

namespace tavrin {

// Shown when start-up fails on a desktop, where nobody reads standard error: the same text as the
// line printed there, a button that ends the program and, when a box file is unreadable, one that
// moves it aside and starts anew.
class StartupFailureWindow final : public Gtk::Window {
 public:
  static constexpr const char* kMoveAsideLabel = "Move it aside and start anew";
  static constexpr const char* kCloseLabel = "Close";

  // `moveAside` empty: the failure has no way out but closing.
  StartupFailureWindow(const std::string& text, std::function<void()> moveAside);

  // Shows a note beneath the text, say when moving the file aside failed too; a later note
  // replaces it.
  void setNote(const std::string& note);

  const Gtk::Label& textLabel() const { return text_; }
  // nullptr when no way out is offered.
  Gtk::Button* moveAsideButton() { return moveAside_ ? &moveAsideButton_ : nullptr; }
  Gtk::Button& closeButton() { return closeButton_; }

 private:
  std::string textWithoutNote_;
  std::function<void()> moveAside_;
  Gtk::Box content_{Gtk::Orientation::VERTICAL, 18};
  Gtk::Label text_;
  Gtk::Box actions_{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Button moveAsideButton_{kMoveAsideLabel};
  Gtk::Button closeButton_{kCloseLabel};
};

}  // namespace tavrin
