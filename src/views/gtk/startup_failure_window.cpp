#include "views/gtk/startup_failure_window.h"

#include <utility>

namespace tavrin {

StartupFailureWindow::StartupFailureWindow(const std::string& text, std::function<void()> moveAside)
    : textWithoutNote_(text), moveAside_(std::move(moveAside)) {
  set_title("Tavrin");
  set_resizable(false);

  text_.set_text(text);
  text_.set_wrap(true);
  text_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);  // paths are long words
  text_.set_max_width_chars(60);
  text_.set_xalign(0.0f);
  // The file's path is in the text: let a person copy it.
  text_.set_selectable(true);
  content_.append(text_);

  actions_.set_halign(Gtk::Align::END);
  if (moveAside_) {
    moveAsideButton_.add_css_class("suggested-action");
    moveAsideButton_.signal_clicked().connect([this] {
      // A copy: the handler may replace this window.
      if (auto fn = moveAside_) fn();
    });
    actions_.append(moveAsideButton_);
  }
  closeButton_.signal_clicked().connect([this] { close(); });
  actions_.append(closeButton_);
  content_.append(actions_);

  content_.set_margin(24);
  set_child(content_);
  // Enter takes the way out when there is one; selecting the label must not steal the focus.
  Gtk::Button& preferred = moveAside_ ? moveAsideButton_ : closeButton_;
  set_default_widget(preferred);
  set_focus(preferred);
}

void StartupFailureWindow::setNote(const std::string& note) {
  text_.set_text(textWithoutNote_ + "\n\n" + note);
}

}  // namespace tavrin
