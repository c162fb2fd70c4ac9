// The web page screen in a real window with the real engine, against a loopback https site.
#pragma once

#include <glib.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_navigator.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/linux/gio_url_launcher.h"
#include "platform/linux/glib_loop.h"
#include "storage/box_store.h"
#include "support/keyboard.h"
#include "support/log_capture.h"
#include "support/snapshot.h"
#include "support/test_site.h"
#include "support/wait.h"
#include "views/gtk/pages/web_page.h"

namespace tavrin::testing {

using namespace std::chrono_literals;

inline constexpr auto kLoadTimeout = 20s;

inline TestPage html(std::string body) {
  return {200, "text/html; charset=utf-8", std::move(body), {}};
}

struct Rgb {
  int r, g, b;
  bool near(int R, int G, int B) const {
    return std::abs(r - R) <= 8 && std::abs(g - G) <= 8 && std::abs(b - B) <= 8;
  }
};

class WebPageFixture : public ::testing::Test {
 protected:
  using Probe = std::function<void(std::function<void(Result<bool>)>)>;

  WebPageFixture() {
    gtk_init();
    Gtk::init_gtkmm_internals();
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrin-web-page-" + std::to_string(::getpid()) + "-" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    store_ = std::make_unique<storage::BoxStore>(loop_);
    store_->init(dir_.string());
    engine_ = std::make_unique<WebEngine>(WebEngine::Storage::Ephemeral);
    site_.trustIn(*engine_);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(800, 600);
    navigator_ = std::make_unique<GtkNavigator>(*window_);
  }

  ~WebPageFixture() override {
    navigator_.reset();
    window_->destroy();
    window_.reset();
    engine_.reset();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Where the screen keeps its zoom: the test's own folder, never the person's.
  std::string stateDirectory() const { return (dir_ / "state").string(); }

  // A probe that finds a link, answering on a later turn of the loop.
  static Probe online() {
    return [](std::function<void(Result<bool>)> done) {
      Glib::signal_idle().connect_once([done = std::move(done)] { done(true); });
    };
  }

  // Shows the web page screen on `url` as the intro screen does, in a presented window.
  WebPage& open(const std::string& url, Probe probe = online()) {
    WebPage::Deps deps{{config_, *navigator_, *store_, launcher_, loop_, std::move(probe)},
                       *engine_,
                       stateDirectory()};
    navigator_->replaceAll([deps, url] { return std::make_unique<WebPage>(deps, url); });
    window_->present();
    auto* page = dynamic_cast<WebPage*>(navigator_->topScreen());
    EXPECT_NE(page, nullptr);
    EXPECT_TRUE(waitUntil([&] { return page->widget().get_mapped(); }, 10s,
                          "the web page screen to be shown"));
    return *page;
  }

  // Writes "bottombar" into box "setting" as an earlier run would have, then lets go of the box.
  void storeBarPosition(const storage::Value& value) {
    storage::BoxStore earlier(loop_);
    earlier.init(dir_.string());
    bool written = false;
    earlier.openBox("setting", [&](Result<std::shared_ptr<storage::Box>> opened) {
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      std::shared_ptr<storage::Box> box = opened.value();
      box->put(std::string("bottombar"), value, [&written, box](Status s) {
        ASSERT_TRUE(s.ok()) << s.error().message;
        box->close(true, [&written](Status) { written = true; });
      });
    });
    ASSERT_TRUE(waitUntil([&] { return written; }, 5s, "the stored bar position"));
  }

  // Evaluates `script` in the page shown and returns its value as text.
  std::optional<std::string> eval(WebPage& page, const std::string& script) {
    std::optional<Result<std::optional<std::string>>> got;
    page.webView().controller()->evaluateJavascript(
        script, [&](Result<std::optional<std::string>> r) { got = std::move(r); });
    EXPECT_TRUE(
        waitUntil([&] { return got.has_value(); }, kLoadTimeout, "the result of " + script));
    if (!got || !got->ok()) {
      ADD_FAILURE() << script << " failed" << (got ? ": " + got->error().message : "");
      return std::nullopt;
    }
    return got->value();
  }

  ::testing::AssertionResult waitForLoaded(WebPage& page, const std::string& what) {
    return waitUntil([&] { return page.state().fields().progress >= 1.0; }, kLoadTimeout,
                     "the load of " + what + " to finish");
  }

  // The buttons of the top alert, in their order.
  std::vector<Gtk::Button*> alertButtons() {
    std::vector<Gtk::Button*> found;
    Gtk::Widget* top = navigator_->topDialogWidget();
    if (top == nullptr) return found;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* b = dynamic_cast<Gtk::Button*>(&w)) found.push_back(b);
      for (auto* c = w.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
    };
    walk(*top);
    return found;
  }
  static std::string labelOf(Gtk::Button& b) {
    if (auto* l = dynamic_cast<Gtk::Label*>(b.get_child())) return l->get_text().raw();
    return b.get_label().raw();
  }
  std::vector<std::string> alertLabels() {
    std::vector<std::string> out;
    for (Gtk::Button* b : alertButtons()) out.push_back(labelOf(*b));
    return out;
  }
  // The texts of the top alert outside its buttons, in their order.
  std::vector<std::string> alertTexts() {
    std::vector<std::string> found;
    Gtk::Widget* top = navigator_->topDialogWidget();
    if (top == nullptr) return found;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (dynamic_cast<Gtk::Button*>(&w)) return;
      if (auto* l = dynamic_cast<Gtk::Label*>(&w)) found.push_back(l->get_text().raw());
      for (auto* c = w.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
    };
    walk(*top);
    return found;
  }
  // Presses the button of the top alert whose label is `label`.
  bool pressAlert(const std::string& label) {
    for (Gtk::Button* b : alertButtons()) {
      if (labelOf(*b) == label) {
        b->activate();
        return true;
      }
    }
    return false;
  }
  ::testing::AssertionResult waitForAlerts(size_t n) {
    return waitUntil([&] { return navigator_->dialogCount() == n; }, kLoadTimeout,
                     std::to_string(n) + " alert(s)");
  }

  // Clicks the middle of the element with id `id` of the page's top document, as a person
  // does (XTEST). The window lies at the screen's top-left corner (Xvfb runs no window manager
  // to place it elsewhere).
  void clickElement(WebPage& page, Keyboard& keys, const std::string& id) {
    const std::optional<std::string> at =
        eval(page, "(() => { const r = document.getElementById('" + id +
                       "').getBoundingClientRect();"
                       " return Math.round(r.x + r.width / 2) + ' ' +"
                       " Math.round(r.y + r.height / 2); })()");
    int x = 0, y = 0;
    ASSERT_TRUE(at && std::sscanf(at->c_str(), "%d %d", &x, &y) == 2) << "no element " << id;
    graphene_rect_t view;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(page.webView().widget().gobj()),
                                          GTK_WIDGET(window_->gobj()), &view));
    keys.click(static_cast<int>(view.origin.x) + x, static_cast<int>(view.origin.y) + y);
  }

  // Where `w` lies within the screen.
  graphene_rect_t bounds(WebPage& page, Gtk::Widget& w) {
    graphene_rect_t r;
    EXPECT_TRUE(
        gtk_widget_compute_bounds(GTK_WIDGET(w.gobj()), GTK_WIDGET(page.widget().gobj()), &r));
    return r;
  }

  // What the screen looks like, as RGB pixels in its own coordinates. Taken right after a frame
  // has been drawn: a widget keeps its picture only until something asks for a redraw.
  std::vector<Rgb> capture(WebPage& page, int& width, int& height) {
    struct Shot {
      GtkWidget* widget;
      std::vector<uint32_t> argb;
      int width = 0, height = 0;
      bool taken = false;
    } shot{GTK_WIDGET(page.widget().gobj()), {}, 0, 0, false};
    GdkFrameClock* clock = gtk_widget_get_frame_clock(shot.widget);
    const gulong handler =
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                           auto* s = static_cast<Shot*>(data);
                           if (!s->taken)
                             s->taken = renderWidget(s->widget, s->argb, s->width, s->height);
                         }),
                         &shot);
    gtk_widget_queue_draw(shot.widget);
    EXPECT_TRUE(waitUntil([&] { return shot.taken; }, 5s, "a drawn frame of the screen"));
    g_signal_handler_disconnect(clock, handler);
    width = shot.width;
    height = shot.height;
    std::vector<Rgb> out;
    out.reserve(shot.argb.size());
    for (uint32_t p : shot.argb) {
      out.push_back({static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                     static_cast<int>(p & 0xff)});
    }
    return out;
  }

  Rgb pixel(WebPage& page, int x, int y) {
    int width = 0, height = 0;
    std::vector<Rgb> shot = capture(page, width, height);
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
    return shot[static_cast<size_t>(y) * width + x];
  }

  TestSite site_;
  AppConfig config_{site_.url("/"), "127.0.0.1", "https://fb.test/"};
  GLibLoop loop_;
  GioUrlLauncher launcher_{loop_};
  std::filesystem::path dir_;
  std::unique_ptr<storage::BoxStore> store_;
  std::unique_ptr<WebEngine> engine_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<GtkNavigator> navigator_;
};

}  // namespace tavrin::testing
