// The navigation bar in a real window (run under Xvfb), driven by a fake web view.
#include "views/gtk/pages/components/navbar_custom.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_navigator.h"
#include "support/keyboard.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Runs the GLib loop until `done` holds or the deadline passes.
template <class Pred>
bool spinUntil(Pred done, std::chrono::milliseconds deadline = 5s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Lets pending layout and drawing happen (for checks that something did NOT change).
void settle() {
  const auto end = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
}

// A web view whose history the test sets; it answers "can go back" on a later loop turn.
class FakeController : public WebViewController {
 public:
  void loadUrl(const std::string& url) override { loads.push_back(url); }
  void goBack() override { ++backs; }
  void reload(bool) override {}
  void canGoBack(std::function<void(Result<bool>)> done) override {
    ++questions;
    Glib::signal_idle().connect_once([done = std::move(done), answer = history] { done(answer); });
  }
  void evaluateJavascript(const std::string&,
                          std::function<void(Result<std::optional<std::string>>)>) override {}
  void setBackForwardChangedListener(std::function<void()> l) override { listener = std::move(l); }

  bool history = false;
  int questions = 0;
  std::function<void()> listener;
  std::vector<std::string> loads;
  int backs = 0;
};

struct Rgb {
  int r, g, b;
};

// The panel (black at 54 % over the white page) and the bare page.
bool isPanel(Rgb p) {
  return p.r < 140 && p.g < 140 && p.b < 140;
}
bool isPage(Rgb p) {
  return p.r > 235 && p.g > 235 && p.b > 235;
}

using namespace testing;  // the keysyms

// A window standing in for the web page screen: a white page with a text field (something
// else that can hold the keyboard focus) and the bar overlaid on the given edge.
class NavbarWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init();
    Gtk::init_gtkmm_internals();
    auto css = Gtk::CssProvider::create();
    css->load_from_data(".page-standin { background-color: white; }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  NavbarWindowTest() {
    page.add_css_class("page-standin");
    page.set_hexpand(true);
    page.set_vexpand(true);
    field.set_width_chars(3);
    field.set_halign(Gtk::Align::START);
    page.append(field);
    overlay.set_child(page);
    window.set_child(overlay);
    window.set_default_size(600, 400);
  }

  void show(const std::string& position, std::shared_ptr<FakeController> web) {
    removeBar();
    field.set_valign(position == "bottom" ? Gtk::Align::START : Gtk::Align::END);
    bar.emplace(config, navigator, position);
    auto& w = bar->widget();
    if (position == "right") {
      // Low on the right edge, as the page places it.
      w.set_halign(Gtk::Align::END);
      w.set_valign(Gtk::Align::END);
      w.set_margin_bottom(40);
    } else {
      w.set_halign(Gtk::Align::CENTER);
      w.set_valign(position == "top" ? Gtk::Align::START : Gtk::Align::END);
    }
    overlay.add_overlay(w);
    bar->describe(std::move(web));
    window.present();
    ASSERT_TRUE(spinUntil([&] { return overlay.get_width() > 0 && w.get_mapped(); }))
        << "waited for the window to be shown";
  }

  void removeBar() {
    if (!bar) return;
    overlay.remove_overlay(bar->widget());
    bar.reset();
  }

  void TearDown() override { removeBar(); }

  // The text field's inner text widget holds the focus, not the field itself.
  bool fieldHasFocus() {
    auto* focus = window.get_focus();
    return focus && (focus == &field || focus->is_ancestor(field));
  }

  bool sizeIs(int width, int height) {
    return bar->widget().get_width() == width && bar->widget().get_height() == height;
  }
  std::string size() {
    return std::to_string(bar->widget().get_width()) + "x" +
           std::to_string(bar->widget().get_height());
  }

  // The bar's buttons that are on screen, top to bottom.
  std::vector<Gtk::Button*> shownButtons() {
    std::vector<Gtk::Button*> out;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* b = dynamic_cast<Gtk::Button*>(&w); b && b->get_mapped()) out.push_back(b);
      for (auto* c = w.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
    };
    walk(bar->widget());
    return out;
  }

  // What the overlay (page and bar) looks like, as RGB pixels in the overlay's coordinates.
  std::vector<Rgb> capture(int& width, int& height) {
    GtkWidget* widget = GTK_WIDGET(overlay.gobj());
    width = gtk_widget_get_width(widget);
    height = gtk_widget_get_height(widget);
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    std::vector<uint32_t> argb(static_cast<size_t>(width) * height);
    if (node) {
      GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
      graphene_rect_t bounds;
      graphene_rect_init(&bounds, 0, 0, static_cast<float>(width), static_cast<float>(height));
      GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
      gdk_texture_download(texture, reinterpret_cast<guchar*>(argb.data()), width * 4);
      g_object_unref(texture);
      gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    std::vector<Rgb> out;
    out.reserve(argb.size());
    for (uint32_t p : argb) {
      out.push_back({static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                     static_cast<int>(p & 0xff)});
    }
    return out;
  }

  // Whether the panel is on screen: dark, with square corners away from the page and rounded
  // ones (the page showing through) towards it.
  bool panelShowsFor(const std::string& position) {
    int width = 0, height = 0;
    auto px = capture(width, height);
    auto r = barBounds();
    const int x0 = static_cast<int>(r.origin.x), y0 = static_cast<int>(r.origin.y);
    const int w = static_cast<int>(r.size.width), h = static_cast<int>(r.size.height);
    if (w < 4 || h < 4) return false;
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y0 + y) * width + x0 + x]; };
    const bool right = position == "right", top = position == "top", bottom = position == "bottom";
    struct Corner {
      int x, y;
      bool facesPage;
    };
    const Corner corners[] = {
        {1, 1, right || bottom}, {w - 2, 1, bottom}, {1, h - 2, right || top}, {w - 2, h - 2, top}};
    for (const auto& c : corners) {
      if (c.facesPage ? !isPage(at(c.x, c.y)) : !isPanel(at(c.x, c.y))) return false;
    }
    return isPanel(at(2, h / 2));
  }

  // Where the bar lies in the overlay.
  graphene_rect_t barBounds() {
    graphene_rect_t r;
    EXPECT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(bar->widget().gobj()),
                                          GTK_WIDGET(overlay.gobj()), &r));
    return r;
  }

  AppConfig config{"https://home.test/start", "home.test", "https://fb.test/"};
  testing::FakeNavigator navigator;
  Gtk::Window window;
  Gtk::Overlay overlay;
  Gtk::Box page{Gtk::Orientation::VERTICAL};
  Gtk::Entry field;
  std::optional<NavbarCustom> bar;
};

TEST_F(NavbarWindowTest, RightBarGrowsWithTheHistory) {
  auto web = std::make_shared<FakeController>();
  show("right", web);
  ASSERT_TRUE(spinUntil([&] { return sizeIs(50, 100); }))
      << "waited for 50x100 on the first page, got " << size();
  ASSERT_EQ(shownButtons().size(), 1u) << "home button only";
  EXPECT_TRUE(spinUntil([&] { return panelShowsFor("right"); }))
      << "waited for the dark panel rounded on its left side only";

  web->history = true;
  ASSERT_TRUE(web->listener) << "the bar follows the web view's history";
  web->listener();
  ASSERT_TRUE(spinUntil([&] { return sizeIs(50, 145); }))
      << "waited for 50x145 after a navigation that can be undone, got " << size();
  auto buttons = shownButtons();
  ASSERT_EQ(buttons.size(), 2u);
  graphene_rect_t home, back;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(buttons[0]->gobj()),
                                        GTK_WIDGET(bar->widget().gobj()), &home));
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(buttons[1]->gobj()),
                                        GTK_WIDGET(bar->widget().gobj()), &back));
  EXPECT_LT(home.origin.y, back.origin.y) << "home above back";
  for (auto& b : {home, back}) {
    EXPECT_EQ(b.size.width, 40);
    EXPECT_EQ(b.size.height, 40);
    EXPECT_FLOAT_EQ(b.origin.x + b.size.width / 2, 25) << "centred across the panel";
  }
  EXPECT_NEAR((home.origin.y + back.origin.y + back.size.height) / 2, 145 / 2.0, 0.5)
      << "the column is centred along the panel";

  web->history = false;
  web->listener();
  ASSERT_TRUE(spinUntil([&] { return sizeIs(50, 100); }))
      << "waited for the back button to go again, got " << size();
  EXPECT_EQ(shownButtons().size(), 1u);
}

TEST_F(NavbarWindowTest, TopAndBottomAreEmptyPanelsRoundedTowardsThePage) {
  for (const std::string position : {"top", "bottom"}) {
    SCOPED_TRACE(position);
    auto web = std::make_shared<FakeController>();
    show(position, web);
    ASSERT_TRUE(spinUntil([&] { return sizeIs(195, 50); })) << "waited for 195x50, got " << size();
    EXPECT_TRUE(shownButtons().empty());

    ASSERT_TRUE(spinUntil([&] { return panelShowsFor(position); }))
        << "waited for the dark panel with corners rounded only towards the page";

    web->history = true;
    web->listener();
    ASSERT_TRUE(spinUntil([&] { return sizeIs(240, 50); })) << "waited for 240x50, got " << size();
    EXPECT_TRUE(shownButtons().empty()) << "no buttons at the top or bottom whatever the history";
  }
}

TEST_F(NavbarWindowTest, DrawsNothingUntilAControllerArrives) {
  show("right", nullptr);
  settle();
  EXPECT_TRUE(sizeIs(0, 0)) << "takes no room, got " << size();
  EXPECT_TRUE(shownButtons().empty());
  int width = 0, height = 0;
  auto px = capture(width, height);
  // Where the bar will stand (right edge, centred): only the page.
  for (int y = height / 2 - 75; y < height / 2 + 75; ++y) {
    for (int x = width - 60; x < width; ++x) {
      ASSERT_TRUE(isPage(px[static_cast<size_t>(y) * width + x])) << "pixel " << x << "," << y;
    }
  }

  auto web = std::make_shared<FakeController>();
  bar->describe(web);
  ASSERT_TRUE(spinUntil([&] { return sizeIs(50, 100); }))
      << "waited for the bar once the page hands over the web view, got " << size();
}

TEST_F(NavbarWindowTest, ButtonsAreNamedAndWorkFromTheKeyboard) {
  auto web = std::make_shared<FakeController>();
  web->history = true;
  show("right", web);
  ASSERT_TRUE(spinUntil([&] { return shownButtons().size() == 2 && sizeIs(50, 145); }))
      << "waited for the home and back buttons to be laid out";
  auto buttons = shownButtons();
  const char* names[] = {"Home", "Back"};
  for (int i = 0; i < 2; ++i) {
    auto* acc = GTK_ACCESSIBLE(buttons[i]->gobj());
    EXPECT_TRUE(gtk_test_accessible_has_role(acc, GTK_ACCESSIBLE_ROLE_BUTTON));
    char* mismatch =
        gtk_test_accessible_check_property(acc, GTK_ACCESSIBLE_PROPERTY_LABEL, names[i]);
    EXPECT_EQ(mismatch, nullptr) << names[i] << ": " << (mismatch ? mismatch : "");
    g_free(mismatch);
    EXPECT_TRUE(buttons[i]->get_focusable());
  }

  Keyboard keys;
  if (!keys.available()) GTEST_SKIP() << "no XTEST client library: key presses not sent";
  keys.focus(window);
  field.grab_focus();
  ASSERT_TRUE(spinUntil([&] { return fieldHasFocus() && window.is_active(); }))
      << "waited for the window and text field to take the keyboard";

  keys.chord({kXkTab});
  ASSERT_TRUE(spinUntil([&] { return buttons[0]->has_focus(); })) << "Tab reaches Home";
  keys.chord({kXkReturn});
  ASSERT_TRUE(spinUntil([&] { return web->loads.size() == 1; })) << "Return presses Home";
  EXPECT_EQ(web->loads[0], "https://home.test/start");

  keys.chord({kXkTab});
  ASSERT_TRUE(spinUntil([&] { return buttons[1]->has_focus(); })) << "Tab reaches Back";
  keys.chord({kXkSpace});
  ASSERT_TRUE(spinUntil([&] { return web->backs == 1; })) << "Space presses Back";

  // The focused Back disc shows the focus colour 0xEB181D29 laid over the brand colour.
  auto focused = [&] {
    int width = 0, height = 0;
    auto px = capture(width, height);
    graphene_rect_t b;
    if (!gtk_widget_compute_bounds(GTK_WIDGET(buttons[1]->gobj()), GTK_WIDGET(overlay.gobj()), &b))
      return Rgb{-1, -1, -1};
    return px[static_cast<size_t>(b.origin.y + 3) * width +
              static_cast<size_t>(b.origin.x + b.size.width / 2)];
  };
  Rgb face{};
  EXPECT_TRUE(spinUntil([&] {
    face = focused();
    return std::abs(face.r - 0x1A) <= 6 && std::abs(face.g - 0x1F) <= 6 &&
           std::abs(face.b - 0x2B) <= 6;
  })) << "waited for the focus colour, got "
      << face.r << "," << face.g << "," << face.b;
  field.grab_focus();
  EXPECT_TRUE(spinUntil([&] {
    face = focused();
    return std::abs(face.r - 0x2B) <= 6 && std::abs(face.g - 0x32) <= 6 &&
           std::abs(face.b - 0x44) <= 6;
  })) << "waited for the plain brand face, got "
      << face.r << "," << face.g << "," << face.b;
}

TEST_F(NavbarWindowTest, AltLeftAndAltHomeWorkFromAnywhereInTheWindow) {
  Keyboard keys;
  if (!keys.available()) GTEST_SKIP() << "no XTEST client library: key presses not sent";
  show("right", nullptr);
  keys.focus(window);
  field.grab_focus();
  ASSERT_TRUE(spinUntil([&] { return fieldHasFocus() && window.is_active(); }))
      << "waited for the window and text field to take the keyboard";

  keys.chord({kXkAltL, kXkLeft});
  ASSERT_TRUE(spinUntil([&] { return navigator.snackbars.size() == 1; }))
      << "waited for the not-ready notice from Alt+Left without a web view";
  EXPECT_EQ(navigator.snackbars[0].message, "Button Not Initialize");

  auto web = std::make_shared<FakeController>();
  bar->describe(web);
  keys.chord({kXkAltL, kXkLeft});
  ASSERT_TRUE(spinUntil([&] { return web->backs == 1; })) << "waited for Alt+Left to go back";
  keys.chord({kXkAltL, kXkHome});
  ASSERT_TRUE(spinUntil([&] { return web->loads.size() == 1; }))
      << "waited for Alt+Home to load the home page";
  EXPECT_EQ(web->loads[0], "https://home.test/start");
  EXPECT_TRUE(fieldHasFocus()) << "the shortcuts leave the focus where it was";
  EXPECT_EQ(navigator.snackbars.size(), 1u);
}

}  // namespace
}  // namespace tavrin
