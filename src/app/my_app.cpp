#include "app/my_app.h"

#include <gio/gio.h>
#include <glibmm/main.h>
#include <gtkmm/settings.h>

#include <chrono>
#include <iostream>
#include <string>
#include <utility>

#include "app/web_module_loader.h"
#include "platform/linux/move_aside.h"
#include "shell/connectivity_probe.h"
#include "shell/startup.h"
#include "views/gtk/pages/intro_page.h"
#include "views/gtk/window_state.h"

namespace tavrin {
namespace {

// The pages are designed for a light look only: whatever the desktop prefers, stay light.
void keepLightTheme() {
  auto settings = Gtk::Settings::get_default();
  if (!settings) return;
  settings->property_gtk_application_prefer_dark_theme() = false;
  const Glib::ustring theme = settings->property_gtk_theme_name();
  const Glib::ustring darkSuffix = "-dark";
  if (theme.size() > darkSuffix.size() &&
      theme.compare(theme.size() - darkSuffix.size(), darkSuffix.size(), darkSuffix) == 0) {
    settings->property_gtk_theme_name() = theme.substr(0, theme.size() - darkSuffix.size());
  }
}

}  // namespace

Glib::RefPtr<MyApp> MyApp::create(AppConfig config, bool engineAccelerationOff) {
  return Glib::make_refptr_for_instance<MyApp>(new MyApp(std::move(config), engineAccelerationOff));
}

MyApp::MyApp(AppConfig config, bool engineAccelerationOff)
    : Gtk::Application(kApplicationId, Gio::Application::Flags::DEFAULT_FLAGS),
      config_(std::move(config)),
      engineAccelerationOff_(engineAccelerationOff) {}

MyApp::~MyApp() {
  stopWaitingForFirstFrame();
}

int MyApp::start() {
  const int status = run(0, nullptr);
  return status != 0 ? status : startupStatus_;
}

// Whether a copy of the application owns its name on the session bus; false without a bus.
bool MyApp::runningCopyOnBus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kApplicationId), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

// Launched where no window can open (say, over a remote shell). A running copy on this session
// bus takes the launch as usual; otherwise start-up runs all the same, so that a person sees its
// failure, such as which box file to move aside, rather than only that there is no display.
int MyApp::runWithoutDisplay() {
  if (runningCopyOnBus()) {
    // A plain application: it only hands the launch over, and needs no toolkit for that.
    GApplication* launch = g_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
    const int status = g_application_run(launch, 0, nullptr);
    g_object_unref(launch);
    return status;
  }

  GLibLoop loop;
  XdgDocumentsDirectory documents{loop};
  storage::BoxStore store{loop};
  GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
  std::optional<StartupFailure> failure;
  startUp(StartupSteps{documents, store, [] {}, [] {}}, [&](std::optional<StartupFailure> f) {
    failure = std::move(f);
    g_main_loop_quit(mainLoop);
  });
  g_main_loop_run(mainLoop);
  if (!failure) {
    // Start-up itself worked: let its write reach the file before giving up on the window.
    store.openBox("browser", [&](Result<std::shared_ptr<storage::Box>> box) {
      if (!box) {
        g_main_loop_quit(mainLoop);
        return;
      }
      store.close(box.value(), [&](Status) { g_main_loop_quit(mainLoop); });
    });
    g_main_loop_run(mainLoop);
    failure = StartupFailure{Error::generic("Unable to open a window: no display can be opened"),
                             std::nullopt};
  }
  g_main_loop_unref(mainLoop);
  std::cerr << startupFailureLine(*failure) << std::endl;
  return 1;
}

// Runs in the primary copy only: the toolkit is up, nothing is shown yet.
void MyApp::on_startup() {
  Gtk::Application::on_startup();
  keepLightTheme();
  // The application's own layout (the bar, alerts, the intro) reads left to right in every
  // language; the pages lay out their own text.
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
  Gtk::Window::set_default_icon_name(kApplicationId);
}

// Loaded on first use: normally once the intro's first frame is on screen, at the latest when
// the web page screen is built. Null once loading it has failed.
WebModule* MyApp::web() {
  if (web_ || webFailed_ || !navigator_) return web_.get();
  auto probe = [this](std::function<void(Result<bool>)> done) {
    probe_.internetok(std::move(done));
  };
  const std::optional<std::string> directory = programDirectory();
  if (!directory) {
    webFailed_ = true;
    failWithoutWeb(Error::generic(
        "Unable to find the web engine module: the program's own folder cannot be read "
        "(/proc/self/exe)"));
    return nullptr;
  }
  auto loaded = loadWebModule(
      webModuleCandidates(*directory),
      WebModuleDeps{ScreenServices{config_, *navigator_, store_, launcher_, loop_, probe},
                    engineAccelerationOff_});
  if (!loaded) {
    webFailed_ = true;
    failWithoutWeb(loaded.error());
    return nullptr;
  }
  web_ = std::move(loaded.value());
  return web_.get();
}

// Without the web module there is nothing to show beyond the intro: the program ends as a
// failed start does, with the reason in a window and on standard error.
void MyApp::failWithoutWeb(const Error& error) {
  // Not from inside the navigator's or the frame clock's own call.
  Glib::signal_idle().connect_once([this, error] {
    hold();
    stopWaitingForFirstFrame();
    navigator_.reset();
    if (window_) {
      remove_window(*window_);
      window_.reset();
    }
    showFailure(StartupFailure{error, std::nullopt});
    release();
  });
}

void MyApp::on_activate() {
  if (window_) {
    window_->present();
    return;
  }
  if (failureWindow_) {
    failureWindow_->present();
    return;
  }
  if (starting_) return;
  runStartUp();
}

void MyApp::runStartUp() {
  starting_ = true;
  // Nothing is shown while start-up runs, so keep the application alive by hand.
  hold();
  startUp(StartupSteps{documents_, store_,
                       // A desktop has no system status or navigation bar to colour.
                       [] {}, [this] { startRoot(); }},
          [this](std::optional<StartupFailure> failure) {
            starting_ = false;
            if (failure) showFailure(*failure);
            release();
          });
}

// The line for a terminal, the same text in a window for a desktop, which shows no terminal.
// Closing the window ends the program with status 1.
void MyApp::showFailure(const StartupFailure& failure) {
  std::cerr << startupFailureLine(failure) << std::endl;
  startupStatus_ = 1;
  std::function<void()> moveAsideFile;
  if (failure.unreadableFile) {
    moveAsideFile = [this, file = *failure.unreadableFile] { moveAside(file); };
  }
  failureWindow_ = std::make_unique<StartupFailureWindow>(failure.error.message, moveAsideFile);
  add_window(*failureWindow_);
  failureWindow_->present();
}

void MyApp::moveAside(const std::string& file) {
  // A second press that was on its way before the window went.
  if (!failureWindow_ || starting_) return;
  auto moved = moveAsideUnreadable(file, std::chrono::system_clock::now());
  if (!moved) {
    std::cerr << "tavrin: " << moved.error().message << std::endl;
    failureWindow_->setNote(moved.error().message);
    return;
  }
  startupStatus_ = 0;
  // Start-up holds the application while the window goes. The window goes on a later turn: this
  // runs inside its button's handler.
  runStartUp();
  std::shared_ptr<StartupFailureWindow> old = std::move(failureWindow_);
  old->set_visible(false);
  Glib::signal_idle().connect_once([old] {});
}

void MyApp::startRoot() {
  window_ = std::make_unique<Gtk::Window>();
  window_->set_title("Tavrin");
  window_->set_default_size(kDefaultWidth, kDefaultHeight);
  keepWindowState(*window_, viewState_);
  add_window(*window_);

  GtkNavigator::Look look;
  look.title = App::mainFontStyle3().withWeight(700);
  look.content = App::mainFontStyle3();
  look.action = App::whiteFontStyle3().withWeight(700);
  navigator_ = std::make_unique<GtkNavigator>(*window_, look);
  // Closing destroys the window: the screens and the navigator leave it first, while it is still
  // whole, so that they can take out their widgets, controllers and styles.
  window_->signal_close_request().connect(
      [this] {
        navigator_.reset();
        stopWaitingForFirstFrame();
        return false;
      },
      false);

  // Built by the intro a second after its first frame, when the engine is long there.
  ScreenBuilder webPage = [this]() -> std::unique_ptr<Screen> {
    WebModule* web = this->web();
    return web ? web->makeWebPage() : nullptr;
  };
  navigator_->replaceAll(
      [this, webPage] { return std::make_unique<IntroPage>(loop_, introNavigator_, webPage); });
  window_->present();
  startEngineAfterFirstFrame();
}

// Nothing the intro does not need runs before its first frame. Once that frame is drawn, the
// engine, its network session, a warmed web process and the home host's address come while the
// intro shows its second, so the home page is ready by the hand-over. On a later turn, after the
// frame's end: the frame reaches the display first.
void MyApp::startEngineAfterFirstFrame() {
  firstFrame_.emplace(
      *window_, [this] { warmEngine(); }, true);
}

void MyApp::stopWaitingForFirstFrame() {
  firstFrame_.reset();
}

void MyApp::warmEngine() {
  if (!navigator_) return;  // the window closed before its first frame was out
  if (WebModule* web = this->web()) web->warm();
}

}  // namespace tavrin
