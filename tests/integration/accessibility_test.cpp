// Tavrin's own interface as a screen reader and the keyboard reach it (run under Xvfb with the
// accessibility bus): alerts as modal alert dialogs with nothing behind them answering, the
// download notices named, told and reached with F6, and text that follows the desktop's text
// scale. The tree is read over AT-SPI by another process, as a reader reads it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/downloads.h"
#include "pages/permission_rules.h"
#include "pages/permission_store.h"
#include "pages/permission_texts.h"
#include "platform/gtk/gtk_navigator.h"
#include "platform/linux/glib_loop.h"
#include "support/atspi.h"
#include "support/keyboard.h"
#include "support/no_launcher.h"
#include "support/snapshot.h"
#include "support/wait.h"
#include "views/gtk/pages/components/navbar_custom.h"
#include "views/gtk/pages/downloads_view.h"
#include "views/gtk/pages/find_bar.h"
#include "views/gtk/pages/intro_page.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AtspiObject;
using testing::AtspiReader;
using testing::findAccessible;
using testing::readAccessibleTree;
using testing::waitUntil;

// One download the test drives by hand.
class HandDownload final : public Download {
 public:
  void setEvents(DownloadEvents events) override { events_ = std::move(events); }
  void setDestination(const std::string& path) override { path_ = path; }
  void cancel() override {
    if (events_.failed) events_.failed(DownloadFailure::CancelledByPerson, "Cancelled");
  }
  std::uint64_t receivedBytes() const override { return 5; }
  std::uint64_t totalBytes() const override { return 5; }
  double progress() const override { return 1; }

  DownloadEvents events_;
  std::string path_;
};

class HandDownloads final : public DownloadSource {
 public:
  struct Handle final : Listening {};
  std::unique_ptr<Listening> listen(Listener listener) override {
    listener_ = std::move(listener);
    return std::make_unique<Handle>();
  }
  // Starts a download named `name` and returns it, still running.
  HandDownload& start(const std::string& name) {
    auto d = std::make_unique<HandDownload>();
    HandDownload& kept = *d;
    listener_(std::move(d));
    kept.events_.destinationAsked(name);
    return kept;
  }
  Listener listener_;
};

// A screen like the web page's: its main part (a button standing for the page), the download
// notices over it at the bottom left.
class NoticeScreen final : public GtkScreen {
 public:
  NoticeScreen(HandDownloads& downloads, Loop& loop)
      : page_("Page"), notices_(DownloadsView::Deps{downloads, launcher_, loop}) {
    overlay_.set_child(page_);
    overlay_.add_overlay(notices_.widget());
    page_.signal_clicked().connect([this] { ++pagePresses; });
  }
  Gtk::Widget& widget() override { return overlay_; }
  Gtk::Button& page() { return page_; }

  int pagePresses = 0;

 private:
  testing::NoLauncher launcher_;
  Gtk::Overlay overlay_;
  Gtk::Button page_;
  DownloadsView notices_;
};

// A page that finds what the test says it finds.
class FindingPage final : public WebViewController {
 public:
  void loadUrl(const std::string&) override {}
  void goBack() override {}
  void reload(bool) override {}
  void canGoBack(std::function<void(Result<bool>)> done) override { done(false); }
  void evaluateJavascript(const std::string&,
                          std::function<void(Result<std::optional<std::string>>)>) override {}
  void setBackForwardChangedListener(std::function<void()>) override {}
  void find(const std::string& text) override { searched = text; }
  std::string findText() const override { return searched; }
  void setFindListener(std::function<void(unsigned)> listener) override { found = listener; }

  std::string searched;
  std::function<void(unsigned)> found;
};

class FindScreen final : public GtkScreen {
 public:
  FindScreen() : page_("Page"), bar_(controller, page_) {
    overlay_.set_child(page_);
    overlay_.add_overlay(bar_.widget());
  }
  Gtk::Widget& widget() override { return overlay_; }
  FindBar& bar() { return bar_; }

  std::shared_ptr<FindingPage> controller = std::make_shared<FindingPage>();

 private:
  Gtk::Overlay overlay_;
  Gtk::Button page_;
  FindBar bar_;
};

class AccessibilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Downloads go to a home of the test's own; GLib reads it once, before GTK starts.
    char tmpl[] = "/tmp/tavrin-a11y-home-XXXXXX";
    home_ = new fs::path(mkdtemp(tmpl));
    g_setenv("HOME", home_->c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (*home_ / "config").c_str(), TRUE);
    g_setenv("GTK_A11Y", "atspi", TRUE);
    gtk_init();
    Gtk::init_gtkmm_internals();
  }
  static void TearDownTestSuite() {
    fs::remove_all(*home_);
    delete home_;
  }

  AccessibilityTest() {
    window.set_title("Tavrin");
    window.set_default_size(800, 600);
  }
  ~AccessibilityTest() override {
    navigator.reset();
    window.destroy();
  }

  NoticeScreen& showScreen() {
    NoticeScreen* made = nullptr;
    navigator->replaceAll([&] {
      auto s = std::make_unique<NoticeScreen>(downloads, loop);
      made = s.get();
      return s;
    });
    window.present();
    EXPECT_TRUE(waitUntil([&] { return window.get_mapped() && window.get_width() > 0; }, 10s,
                          "the window to be shown"));
    return *made;
  }

  AlertDialog alert(std::vector<std::string>& pressed) {
    AlertDialog d{"Open another application?", "A frame of another site asks to open mailto:.", {}};
    for (const char* label : {"Cancel", "Open"}) {
      d.actions.push_back({label, [&pressed, label] { pressed.push_back(label); }});
    }
    return d;
  }

  // Turns the loop until `widget` has the focus.
  ::testing::AssertionResult focusReaches(Gtk::Widget& widget, const std::string& what) {
    return waitUntil([&] { return widget.has_focus(); }, 5s, what + " to have the focus");
  }

  static fs::path* home_;
  GLibLoop loop;
  HandDownloads downloads;
  Gtk::Window window;
  std::unique_ptr<GtkNavigator> navigator = std::make_unique<GtkNavigator>(window);
};

fs::path* AccessibilityTest::home_ = nullptr;

template <class T>
T* findWidget(Gtk::Widget& root, const std::function<bool(T&)>& match) {
  if (auto* t = dynamic_cast<T*>(&root); t != nullptr && match(*t)) return t;
  for (auto* c = root.get_first_child(); c != nullptr; c = c->get_next_sibling()) {
    if (T* found = findWidget<T>(*c, match)) return found;
  }
  return nullptr;
}

Gtk::Button* buttonNamed(Gtk::Widget& root, const std::string& label) {
  return findWidget<Gtk::Button>(root, [&](Gtk::Button& b) {
    auto* inside = dynamic_cast<Gtk::Label*>(b.get_child());
    return b.get_visible() &&
           (b.get_label().raw() == label || b.get_tooltip_text().raw() == label ||
            (inside != nullptr && inside->get_text().raw() == label));
  });
}

TEST_F(AccessibilityTest, TheIntroEmblemIsHiddenFromReaders) {
  // An intro that comes again and again, so that it is there whenever the tree is read, until
  // the test lets the last one give way (an intro's delay outlives it and needs the navigator).
  bool again = true, ended = false;
  ScreenBuilder intro = [&]() -> std::unique_ptr<Screen> {
    if (!again) {
      ended = true;
      return std::make_unique<NoticeScreen>(downloads, loop);
    }
    return std::make_unique<IntroPage>(loop, *navigator, intro);
  };
  navigator->replaceAll(intro);
  window.present();
  ASSERT_TRUE(waitUntil([&] { return window.get_mapped(); }, 10s, "the window to be shown"));
  const std::vector<AtspiObject> tree = readAccessibleTree();
  EXPECT_NE(findAccessible(tree, "Tavrin"), nullptr) << testing::describe(tree);
  for (const AtspiObject& o : tree) {
    EXPECT_EQ(o.name.find("\xEF\x82\xAC"), std::string::npos) << "the glyph is read out";
  }
  again = false;
  EXPECT_TRUE(waitUntil([&] { return ended; }, 10s, "the last intro to give way"));
}

TEST_F(AccessibilityTest, TheBarsButtonIsReadByItsNameAlone) {
  class BarScreen final : public GtkScreen {
   public:
    BarScreen(const AppConfig& config, Navigator& navigator) : bar_(config, navigator, "right") {
      bar_.describe(page_);
    }
    Gtk::Widget& widget() override { return bar_.widget(); }

   private:
    std::shared_ptr<FindingPage> page_ = std::make_shared<FindingPage>();
    NavbarCustom bar_;
  };
  const AppConfig config{"https://home.test/", "home.test", "https://fb.test/"};
  navigator->replaceAll([&] { return std::make_unique<BarScreen>(config, *navigator); });
  window.present();
  ASSERT_TRUE(waitUntil([&] { return window.get_mapped(); }, 10s, "the window to be shown"));
  const std::vector<AtspiObject> tree = readAccessibleTree();
  const AtspiObject* home = findAccessible(tree, "Home");
  ASSERT_NE(home, nullptr) << testing::describe(tree);
  EXPECT_EQ(home->role, "push button");
  for (const AtspiObject& o : tree) {
    EXPECT_NE(o.role, "image") << "the picture on the button is read out: " << o.name;
  }
}

TEST_F(AccessibilityTest, TheFindFieldIsNamedAndTheMatchCountIsTold) {
  FindScreen* screen = nullptr;
  navigator->replaceAll([&] {
    auto s = std::make_unique<FindScreen>();
    screen = s.get();
    return s;
  });
  window.present();
  ASSERT_TRUE(waitUntil([&] { return window.get_mapped(); }, 10s, "the window to be shown"));
  screen->bar().open();
  auto* field = findWidget<Gtk::SearchEntry>(screen->widget(), [](auto&) { return true; });
  ASSERT_NE(field, nullptr);
  // The field's text part holds the focus.
  auto inField = [&] {
    Gtk::Widget* f = window.get_focus();
    return f != nullptr && (f == field || f->is_ancestor(*field));
  };
  ASSERT_TRUE(waitUntil(inField, 5s, "the field to have the focus"));

  const std::vector<AtspiObject> tree = readAccessibleTree();
  for (const char* name : {"Find in page", "Previous match", "Next match", "Close find bar"}) {
    EXPECT_NE(findAccessible(tree, name), nullptr) << name << "\n" << testing::describe(tree);
  }

  // The counts are told while the focus stays in the field; the same count again is told again.
  field->set_text("tavrin");
  ASSERT_TRUE(
      waitUntil([&] { return screen->controller->searched == "tavrin"; }, 5s, "the search"));
  const std::pair<unsigned, const char*> counts[] = {
      {2, "2 matches"}, {2, "2 matches"}, {1, "1 match"}, {0, "No matches"}};
  for (const auto& [count, said] : counts) {
    AtspiReader listener("listen", {"30", said});
    ASSERT_TRUE(listener.waitForLine("ready", 30s));
    screen->controller->found(count);
    EXPECT_TRUE(listener.finish(30s)) << listener.out();
  }
  EXPECT_TRUE(inField());
}

// Saves what `widget` shows as a PNG when TAVRIN_A11Y_SHOT names a folder, to look at.
void saveShot(Gtk::Widget& widget, const std::string& name) {
  const char* dir = std::getenv("TAVRIN_A11Y_SHOT");
  if (dir == nullptr) return;
  std::vector<uint32_t> argb;
  int width = 0, height = 0;
  if (!testing::renderWidget(widget.gobj(), argb, width, height)) return;
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(argb.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
  cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str());
  cairo_surface_destroy(s);
}

TEST_F(AccessibilityTest, AnAlertIsAModalAlertDialogAndNothingBehindItAnswers) {
  NoticeScreen& screen = showScreen();
  // A reader that found the control before the alert came, and presses it while it shows.
  const fs::path go = *home_ / "go";
  fs::remove(go);
  AtspiReader held("act", {"Page", "click", go.string()});
  ASSERT_TRUE(held.waitForLine("found", 30s));
  std::vector<std::string> pressed;
  navigator->showDialog(alert(pressed));

  const std::vector<AtspiObject> tree = readAccessibleTree();
  const AtspiObject* card = findAccessible(tree, "Open another application?");
  ASSERT_NE(card, nullptr) << "the alert is not named by its title:\n" << testing::describe(tree);
  // GTK 4.8 reports the alert-dialog role as a dialog; later versions as an alert.
  EXPECT_TRUE(card->role == "dialog" || card->role == "alert") << testing::describe(tree);
  EXPECT_EQ(card->description, "A frame of another site asks to open mailto:.");
  EXPECT_TRUE(card->states.count("modal"));
  for (const char* name : {"Cancel", "Open"}) {
    const AtspiObject* b = findAccessible(tree, name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->role, "push button") << name;
    EXPECT_TRUE(b->states.count("sensitive") && b->actions.count("click")) << name;
  }
  EXPECT_EQ(findAccessible(tree, "Page"), nullptr) << "readers reach behind the alert:\n"
                                                   << testing::describe(tree);

  std::ofstream(go) << "go";
  ASSERT_TRUE(held.finish(30s));
  EXPECT_EQ(held.lines().back(), "refused");
  // Nor does the keyboard reach it.
  testing::Keyboard keys;
  ASSERT_TRUE(keys.available());
  keys.focus(window);
  for (int i = 0; i < 4; ++i) {
    keys.chord({0xff09});  // Tab
    ASSERT_TRUE(waitUntil([&] { return window.get_focus() != nullptr; }, 5s, "a focus"));
    EXPECT_FALSE(screen.page().has_focus()) << "Tab reached the control behind the alert";
  }
  EXPECT_EQ(screen.pagePresses, 0);
  EXPECT_TRUE(pressed.empty());

  // A snackbar over the alert is told as it shows, the focus staying in the alert.
  {
    AtspiReader listener("listen", {"30", "Saved. The page was saved."});
    ASSERT_TRUE(listener.waitForLine("ready", 30s));
    navigator->showSnackbar({"Saved", "The page was saved."});
    EXPECT_TRUE(listener.finish(30s)) << listener.out();
  }

  // Once the alert has gone, a reader's click reaches it: the refusal was the alert's.
  navigator->goBack();  // the snackbar
  navigator->goBack();
  ASSERT_TRUE(waitUntil([&] { return navigator->dialogCount() == 0; }, 5s, "the alert to go"));
  EXPECT_EQ(testing::actThroughReader("Page", "click"), "done");
  EXPECT_TRUE(waitUntil([&] { return screen.pagePresses == 1; }, 5s, "the press"));
}

// A site's permission request is put to the person in the same kind of alert: a reader hears
// what is asked and by whom, and answers with the buttons' own actions.
TEST_F(AccessibilityTest, APermissionPromptIsReadAsAnAlertDialogAndAnsweredByItsButtons) {
  showScreen();
  PermissionRules rules(*navigator,
                        std::make_shared<PermissionStore>((*home_ / "permissions").string()));
  const PermissionRequest request{"https://maps.example.org", PermissionKind::Location};
  std::vector<PermissionDecision> answers;
  rules.decide(request, [&answers](PermissionDecision d) { answers.push_back(d); });
  ASSERT_TRUE(waitUntil([&] { return navigator->dialogCount() == 1; }, 5s, "the prompt"));

  const PermissionPromptText words = describePermission(request);
  const std::vector<AtspiObject> tree = readAccessibleTree();
  const AtspiObject* card = findAccessible(tree, words.title);
  ASSERT_NE(card, nullptr) << "the prompt is not named by its question:\n"
                           << testing::describe(tree);
  EXPECT_TRUE(card->role == "dialog" || card->role == "alert") << testing::describe(tree);
  EXPECT_EQ(card->description, words.content);
  EXPECT_NE(card->description.find("maps.example.org"), std::string::npos);
  EXPECT_TRUE(card->states.count("modal"));
  for (const char* name : {PermissionRules::kBlock, PermissionRules::kAllow}) {
    const AtspiObject* b = findAccessible(tree, name);
    ASSERT_NE(b, nullptr) << name << "\n" << testing::describe(tree);
    EXPECT_EQ(b->role, "push button") << name;
    EXPECT_TRUE(b->states.count("sensitive") && b->actions.count("click")) << name;
  }
  EXPECT_EQ(findAccessible(tree, "Page"), nullptr) << "readers reach behind the prompt";

  EXPECT_EQ(testing::actThroughReader(PermissionRules::kAllow, "click"), "done");
  ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }, 5s, "the answer"));
  EXPECT_EQ(answers, std::vector<PermissionDecision>{PermissionDecision::Allow});
  EXPECT_TRUE(waitUntil([&] { return navigator->dialogCount() == 0; }, 5s, "the prompt to go"));
}

TEST_F(AccessibilityTest, DownloadNoticesAreToldNamedAndReachedWithF6) {
  NoticeScreen& screen = showScreen();
  ASSERT_TRUE(screen.page().grab_focus());

  // A new notice and its end are told without the focus leaving the page.
  std::string saidWhenNew, saidWhenDone;
  HandDownload* download = nullptr;
  {
    AtspiReader listener("listen", {"30", "Download Starting…"});
    ASSERT_TRUE(listener.waitForLine("ready", 30s));
    download = &downloads.start("report.txt");
    EXPECT_TRUE(listener.finish(30s)) << listener.out();
  }
  {
    AtspiReader listener("listen", {"30", "Download report.txt: Saved in Downloads · 5 bytes"});
    ASSERT_TRUE(listener.waitForLine("ready", 30s));
    std::ofstream(download->path_) << "12345";
    download->events_.finished();
    EXPECT_TRUE(listener.finish(30s)) << listener.out();
  }
  EXPECT_TRUE(screen.page().has_focus());

  const std::vector<AtspiObject> tree = readAccessibleTree();
  EXPECT_NE(findAccessible(tree, "Downloads"), nullptr) << testing::describe(tree);
  const AtspiObject* notice =
      findAccessible(tree, "Download report.txt: Saved in Downloads · 5 bytes");
  ASSERT_NE(notice, nullptr);
  // Every control and text has a name a person would say, never its type's.
  for (const AtspiObject& o : tree) {
    if (o.role == "filler") continue;  // layout boxes, which readers pass over
    EXPECT_EQ(o.name.find("Gtk"), std::string::npos) << o.role << " " << o.name;
  }
  for (const char* name : {"Open", "Show in folder", "Dismiss"}) {
    const AtspiObject* b = findAccessible(tree, name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->role, "push button") << name;
    EXPECT_TRUE(b->states.count("focusable")) << name;
  }

  // F6 goes from the page to the notices, Tab along their buttons, F6 back to the page.
  testing::Keyboard keys;
  ASSERT_TRUE(keys.available());
  keys.focus(window);
  Gtk::Button* open = buttonNamed(screen.widget(), "Open");
  Gtk::Button* show = buttonNamed(screen.widget(), "Show in folder");
  ASSERT_TRUE(open != nullptr && show != nullptr);
  Gtk::Button* dismiss = buttonNamed(screen.widget(), "Dismiss");
  ASSERT_TRUE(dismiss != nullptr);
  keys.chord({0xffc3});  // F6: the notice's first button, at its top
  ASSERT_TRUE(focusReaches(*dismiss, "Dismiss"));
  keys.chord({0xff09});  // Tab
  ASSERT_TRUE(focusReaches(*open, "Open"));
  keys.chord({0xff09});
  ASSERT_TRUE(focusReaches(*show, "Show in folder"));
  keys.chord({0xffc3});
  ASSERT_TRUE(focusReaches(screen.page(), "the page"));
  keys.chord({testing::kXkShiftL, 0xffc3});  // Shift+F6, backwards: the notices again
  ASSERT_TRUE(focusReaches(*dismiss, "Dismiss"));

  // To look at: the notice at text scales 1, 1.5 and 2.
  for (double scale : {1.0, 1.5, 2.0}) {
    if (std::getenv("TAVRIN_A11Y_SHOT") == nullptr) break;
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", static_cast<int>(96 * 1024 * scale),
                 nullptr);
    int frames = 0;
    const guint tick = screen.widget().add_tick_callback([&](auto&) { return ++frames < 3; });
    EXPECT_TRUE(waitUntil([&] { return frames >= 3; }, 5s, "three frames"));
    (void)tick;
    saveShot(screen.widget(), "notice-" + std::to_string(static_cast<int>(scale * 10)));
  }
  g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", 96 * 1024, nullptr);
}

// The alert's text at a desktop text scale (Xft/DPI, as a settings daemon publishes it).
struct ScaledAlert {
  int titleHeight = 0, contentHeight = 0;
  bool clipped = false;
};

TEST_F(AccessibilityTest, AlertTextFollowsTheDesktopTextScaleAndIsNotClipped) {
  showScreen();
  GtkSettings* settings = gtk_settings_get_default();
  auto measure = [&](double scale) {
    g_object_set(settings, "gtk-xft-dpi", static_cast<int>(96 * 1024 * scale), nullptr);
    std::vector<std::string> pressed;
    AlertDialog d = alert(pressed);
    d.content =
        "A frame of another site, ads.example.net, asks to open mailto:someone@example.org "
        "in the desktop's mail application.";
    navigator->showDialog(d);
    ScaledAlert got;
    Gtk::Widget& top = *navigator->topDialogWidget();
    EXPECT_TRUE(waitUntil([&] { return top.get_mapped() && top.get_width() > 0; }, 5s,
                          "the alert to be laid out"));
    // One more frame, so that the allocation follows the new size.
    EXPECT_TRUE(waitUntil(
        [&] {
          auto* label = findWidget<Gtk::Label>(
              top, [&](Gtk::Label& l) { return l.get_text() == Glib::ustring(d.content); });
          return label != nullptr && label->get_height() > 0;
        },
        5s, "the message to be laid out"));
    auto* title = findWidget<Gtk::Label>(
        top, [&](Gtk::Label& l) { return l.get_text() == Glib::ustring(d.title); });
    auto* content = findWidget<Gtk::Label>(
        top, [&](Gtk::Label& l) { return l.get_text() == Glib::ustring(d.content); });
    got.titleHeight = title->get_height();
    got.contentHeight = content->get_height();
    // Clipped: a label or button given less room than its text needs at its width, or drawn
    // outside the window.
    auto fits = [&](Gtk::Widget& w) {
      // The box the widget draws in (its margins left out, its padding and border in), against
      // the least it asks for at that width.
      graphene_rect_t r;
      if (!gtk_widget_compute_bounds(w.gobj(), top.gobj(), &r)) return false;
      const int ownWidth = static_cast<int>(r.size.width),
                ownHeight = static_cast<int>(r.size.height);
      int minimum = 0, natural = 0, b1 = 0, b2 = 0;
      w.measure(Gtk::Orientation::VERTICAL, ownWidth + w.get_margin_start() + w.get_margin_end(),
                minimum, natural, b1, b2);
      minimum -= w.get_margin_top() + w.get_margin_bottom();
      const bool inside = r.origin.x >= 0 && r.origin.y >= 0 &&
                          r.origin.x + r.size.width <= top.get_width() &&
                          r.origin.y + r.size.height <= top.get_height();
      if (ownHeight < minimum || !inside) {
        ADD_FAILURE() << G_OBJECT_TYPE_NAME(w.gobj()) << " " << ownWidth << "x" << ownHeight
                      << " needs " << minimum << " at (" << r.origin.x << "," << r.origin.y
                      << ") in " << top.get_width() << "x" << top.get_height();
        return false;
      }
      return true;
    };
    got.clipped = !fits(*title) || !fits(*content);
    saveShot(top, "alert-" + std::to_string(static_cast<int>(scale * 10)));
    for (const char* name : {"Cancel", "Open"}) {
      Gtk::Button* b = buttonNamed(top, name);
      if (b == nullptr || !fits(*b) || !fits(*b->get_child())) got.clipped = true;
    }
    navigator->goBack();
    EXPECT_TRUE(waitUntil([&] { return navigator->dialogCount() == 0; }, 5s, "the alert to go"));
    return got;
  };

  const ScaledAlert one = measure(1.0);
  for (double scale : {1.5, 2.0}) {
    const ScaledAlert big = measure(scale);
    EXPECT_GT(big.titleHeight, one.titleHeight * (scale - 0.2)) << "at " << scale;
    EXPECT_GT(big.contentHeight, one.contentHeight) << "at " << scale;
    EXPECT_FALSE(big.clipped) << "at " << scale;
  }
  EXPECT_FALSE(one.clipped);
  g_object_set(settings, "gtk-xft-dpi", 96 * 1024, nullptr);
}

}  // namespace
}  // namespace tavrin
