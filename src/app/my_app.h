#pragma once

#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>

#include "app/web_module.h"
#include "core/app_config.h"
#include "pages/view_state.h"
#include "platform/gtk/gtk_first_frame.h"
#include "platform/gtk/gtk_navigator.h"
#include "platform/linux/gio_url_launcher.h"
#include "platform/linux/glib_loop.h"
#include "platform/linux/linux_connectivity.h"
#include "platform/linux/xdg_documents_dir.h"
#include "shell/connectivity_probe.h"
#include "shell/startup.h"
#include "storage/box_store.h"
#include "views/gtk/startup_failure_window.h"

namespace tavrin {

// The application root: one window whose route stack starts with the intro screen. A second
// launch hands over to the running copy, which brings its window to the front.
class MyApp final : public Gtk::Application {
 public:
  static constexpr const char* kApplicationId = TAVRIN_APP_ID;
  static constexpr int kDefaultWidth = 1024;
  static constexpr int kDefaultHeight = 768;

  // `engineAccelerationOff`: the web engine draws without its accelerated path (no GPU here).
  static Glib::RefPtr<MyApp> create(AppConfig config, bool engineAccelerationOff);
  ~MyApp() override;

  // Runs the application as launched and yields the process's exit status: 1 when start-up failed.
  int start();

  // For a launch where no display can be opened, in place of making the application (which
  // starts the toolkit, and the toolkit gives up at once without a display). Start-up still runs,
  // so that its failure is the one reported; the exit status is 1 all the same.
  static int runWithoutDisplay();

  // Non-zero when start-up failed; the run itself then ends with 0.
  int startupStatus() const { return startupStatus_; }

 protected:
  MyApp(AppConfig config, bool engineAccelerationOff);
  void on_startup() override;
  void on_activate() override;

 private:
  void runStartUp();
  void startRoot();
  void startEngineAfterFirstFrame();
  void stopWaitingForFirstFrame();
  void warmEngine();
  WebModule* web();
  void failWithoutWeb(const Error& error);
  void showFailure(const StartupFailure& failure);
  void moveAside(const std::string& file);
  static bool runningCopyOnBus();

  AppConfig config_;
  bool engineAccelerationOff_;
  GLibLoop loop_;
  XdgDocumentsDirectory documents_{loop_};
  storage::BoxStore store_{loop_};
  GioUrlLauncher launcher_{loop_};
  LinuxConnectivityService connectivity_{loop_};
  ConnectivityProbe probe_{connectivity_};
  ViewState viewState_;  // the window's size, kept for the next start
  // Declared in the order they may go: the screens need everything above them.
  std::unique_ptr<WebModule> web_;  // loaded once the intro's first frame is on screen
  bool webFailed_ = false;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<GtkNavigator> navigator_;
  // The navigator as the intro holds it: its hand-over comes a second after the first frame,
  // when the window and its navigator may be gone (closed, or given way to the failure window).
  class WhileThereIsAWindow final : public Navigator {
   public:
    explicit WhileThereIsAWindow(const std::unique_ptr<GtkNavigator>& navigator)
        : navigator_(navigator) {}
    void replaceAll(ScreenBuilder build) override {
      if (navigator_) navigator_->replaceAll(std::move(build));
    }
    void showDialog(AlertDialog dialog) override {
      if (navigator_) navigator_->showDialog(std::move(dialog));
    }
    void goBack() override {
      if (navigator_) navigator_->goBack();
    }
    void showSnackbar(Snackbar snackbar) override {
      if (navigator_) navigator_->showSnackbar(std::move(snackbar));
    }

   private:
    const std::unique_ptr<GtkNavigator>& navigator_;
  };
  WhileThereIsAWindow introNavigator_{navigator_};
  std::unique_ptr<StartupFailureWindow> failureWindow_;
  std::optional<AfterFirstFrame> firstFrame_;  // the intro's, to start the engine after it
  bool starting_ = false;
  int startupStatus_ = 0;
};

}  // namespace tavrin
