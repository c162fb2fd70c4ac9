#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {

// A screen the navigator can show. The GTK navigator shows screens that are GtkScreen
// (platform/gtk/gtk_navigator.h); the type stays opaque so that state holders need no toolkit.
class Screen {
 public:
  virtual ~Screen() = default;
};

using ScreenBuilder = std::function<std::unique_ptr<Screen>()>;

struct DialogAction {
  std::string label;
  std::function<void()> onPressed;
};

// A modal alert: a title, a content text and a row of text buttons.
struct AlertDialog {
  std::string title;
  std::string content;
  std::vector<DialogAction> actions;
};

struct Snackbar {
  enum class Place { Top, Bottom };
  std::string title;
  std::string message;
  Place place = Place::Bottom;
  std::chrono::milliseconds duration{3000};
};

// The route manager: one route stack of screens, modal dialogs stacked over it, one snackbar.
class Navigator {
 public:
  virtual ~Navigator() = default;

  // Replaces the whole route stack with the screen `build` makes; it fades in over 300 ms.
  virtual void replaceAll(ScreenBuilder build) = 0;
  // Shows a modal dialog over everything shown.
  virtual void showDialog(AlertDialog dialog) = 0;
  // Closes the snackbar when one shows, otherwise the top dialog; never pops the last screen.
  virtual void goBack() = 0;
  virtual void showSnackbar(Snackbar snackbar) = 0;
};

}  // namespace tavrin
