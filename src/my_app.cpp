#include "my_app.h"

#include <gtkmm/settings.h>

#include <iostream>
#include <string>
#include <utility>

#include "app.h"
#include "pages/intro_page.h"
#include "pages/web_page.h"
#include "startup.h"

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

Glib::RefPtr<MyApp> MyApp::create(AppConfig config) {
  return Glib::make_refptr_for_instance<MyApp>(new MyApp(std::move(config)));
}

MyApp::MyApp(AppConfig config)
    : Gtk::Application(kApplicationId, Gio::Application::Flags::DEFAULT_FLAGS),
      config_(std::move(config)) {}

MyApp::~MyApp() = default;

// Runs in the primary copy only: the toolkit is up, nothing is shown yet.
void MyApp::on_startup() {
  Gtk::Application::on_startup();
  keepLightTheme();
  Gtk::Window::set_default_icon_name(kApplicationId);
  engine_ = std::make_unique<WebEngine>();
  // One site in one window: without a GPU the engine's accelerated path runs on software GL,
  // which costs tens of MiB and seconds before the first picture; plain drawing serves a page.
  webkit_settings_set_hardware_acceleration_policy(engine_->settings(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void MyApp::on_activate() {
  if (window_) {
    window_->present();
    return;
  }
  if (starting_) return;
  starting_ = true;

  // Nothing is shown while start-up runs, so keep the application alive by hand.
  hold();
  startUp(StartupSteps{documents_, store_,
                       // A desktop has no system status or navigation bar to colour.
                       [] {}, [this] { startRoot(); }},
          [this](Status status) {
            release();
            if (!status) {
              std::cerr << startupFailureLine(status.error()) << std::endl;
              startupStatus_ = 1;
              quit();
            }
          });
}

void MyApp::startRoot() {
  window_ = std::make_unique<Gtk::Window>();
  window_->set_title("Tavrin");
  window_->set_default_size(kDefaultWidth, kDefaultHeight);
  add_window(*window_);

  GtkNavigator::Look look;
  look.title = App::mainFontStyle3().withWeight(700);
  look.content = App::mainFontStyle3();
  look.action = App::whiteFontStyle3().withWeight(700);
  navigator_ = std::make_unique<GtkNavigator>(*window_, look);

  WebPage::Deps deps{config_, *navigator_, store_, *engine_, launcher_, loop_, &App::internetok};
  ScreenBuilder webPage = [deps, url = config_.homeUrl] {
    return std::make_unique<WebPage>(deps, url);
  };
  navigator_->replaceAll(
      [this, webPage] { return std::make_unique<IntroPage>(loop_, *navigator_, webPage); });
  window_->present();
  // The engine's processes start while the intro shows, so the home page is ready sooner.
  engine_->prewarm();
  webkit_network_session_prefetch_dns(engine_->session(), config_.homeHost.c_str());
}

}  // namespace tavrin
