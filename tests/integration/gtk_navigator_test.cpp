// The GTK navigator in a real window (run under Xvfb): the route fade, stacked alerts, the order
// in which going back closes things, and the snackbar's life.
#include "platform/gtk/gtk_navigator.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/wait.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

// A screen that tells when it is destroyed.
class TestScreen final : public GtkScreen {
 public:
  TestScreen(std::string name, std::vector<std::string>& destroyed)
      : name_(std::move(name)), destroyed_(destroyed), label_(name_) {}
  ~TestScreen() override { destroyed_.push_back(name_); }
  Gtk::Widget& widget() override { return label_; }

 private:
  std::string name_;
  std::vector<std::string>& destroyed_;
  Gtk::Label label_;
};

template <class T>
std::vector<T*> findAll(Gtk::Widget& root) {
  std::vector<T*> out;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (auto* t = dynamic_cast<T*>(&w)) out.push_back(t);
    for (auto* c = w.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
  };
  walk(root);
  return out;
}

// The first controller of `type` on `widget`, to deliver an event the way GTK would.
GtkEventController* controllerOf(Gtk::Widget& widget, GType type) {
  GListModel* list = gtk_widget_observe_controllers(widget.gobj());
  GtkEventController* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(list) && !found; ++i) {
    auto* c = static_cast<GtkEventController*>(g_list_model_get_item(list, i));
    if (G_TYPE_CHECK_INSTANCE_TYPE(c, type)) found = c;
    g_object_unref(c);
  }
  g_object_unref(list);
  return found;
}

class GtkNavigatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init();
    Gtk::init_gtkmm_internals();
  }

  GtkNavigatorTest() { window.set_default_size(640, 480); }

  ~GtkNavigatorTest() override {
    navigator.reset();
    window.destroy();
  }

  ScreenBuilder screen(const std::string& name) {
    return [this, name] { return std::make_unique<TestScreen>(name, destroyed); };
  }

  void showWindow() {
    window.present();
    ASSERT_TRUE(waitUntil([&] { return window.get_mapped() && window.get_width() > 0; }, 10s,
                          "the window to be shown"));
  }

  std::string topLabel() {
    auto* top = navigator->topScreen();
    return top ? std::string(static_cast<Gtk::Label&>(top->widget()).get_text()) : std::string();
  }

  AlertDialog alert(const std::string& title, std::vector<std::string>* pressed = nullptr) {
    AlertDialog d{title, "Unknown Webpage URI\n", {}};
    for (const char* label : {"OK", "Open Browser"}) {
      d.actions.push_back({label, [pressed, title, label] {
                             if (pressed) pressed->push_back(title + ":" + label);
                           }});
    }
    return d;
  }

  // The alert whose card shows `title`, found from the widget tree.
  bool topAlertIs(const std::string& title) {
    auto* w = navigator->topDialogWidget();
    if (!w) return false;
    for (auto* l : findAll<Gtk::Label>(*w)) {
      if (l->get_text() == Glib::ustring(title)) return true;
    }
    return false;
  }

  Gtk::Window window;
  std::vector<std::string> destroyed;
  std::unique_ptr<GtkNavigator> navigator = std::make_unique<GtkNavigator>(window);
};

TEST_F(GtkNavigatorTest, ReplaceAllFadesTheNewScreenInAndEndsWithOneScreen) {
  navigator->replaceAll(screen("intro"));
  EXPECT_EQ(navigator->routeCount(), 1u);
  EXPECT_FALSE(navigator->fading()) << "the first screen shows at once";
  showWindow();

  navigator->replaceAll(screen("page"));
  ASSERT_TRUE(navigator->fading());
  EXPECT_EQ(navigator->routeCount(), 2u) << "the old screen stays beneath during the fade";
  EXPECT_EQ(topLabel(), "page");

  Gtk::Widget& incoming = navigator->topScreen()->widget();
  bool sawPartialOpacity = false;
  ASSERT_TRUE(waitUntil(
      [&] {
        const double o = incoming.get_opacity();
        if (o > 0.0 && o < 1.0) sawPartialOpacity = true;
        return !navigator->fading();
      },
      10s, "the fade to end"));
  EXPECT_TRUE(sawPartialOpacity) << "the new screen never showed part-way through its fade";
  EXPECT_EQ(incoming.get_opacity(), 1.0);
  EXPECT_EQ(navigator->routeCount(), 1u);
  EXPECT_EQ(topLabel(), "page");
  ASSERT_TRUE(waitUntil([&] { return destroyed.size() == 1; }, 5s, "the old screen to go"));
  EXPECT_EQ(destroyed, (std::vector<std::string>{"intro"}));

  // Going back on the last screen leaves it in place.
  navigator->goBack();
  EXPECT_EQ(navigator->routeCount(), 1u);
  EXPECT_EQ(topLabel(), "page");
}

TEST_F(GtkNavigatorTest, ReplaceAllDuringAFadeEndsWithTheNewestScreenOnly) {
  navigator->replaceAll(screen("a"));
  showWindow();
  navigator->replaceAll(screen("b"));
  navigator->replaceAll(screen("c"));
  ASSERT_TRUE(waitUntil([&] { return !navigator->fading(); }, 10s, "the fade to end"));
  EXPECT_EQ(navigator->routeCount(), 1u);
  EXPECT_EQ(topLabel(), "c");
  ASSERT_TRUE(waitUntil([&] { return destroyed.size() == 2; }, 5s, "a and b to go"));
}

TEST_F(GtkNavigatorTest, AlertsStackAndGoBackClosesSnackbarThenTopAlert) {
  navigator->replaceAll(screen("page"));
  showWindow();
  std::vector<std::string> pressed;
  navigator->showDialog(alert("first", &pressed));
  navigator->showDialog(alert("second", &pressed));
  ASSERT_EQ(navigator->dialogCount(), 2u);
  EXPECT_TRUE(topAlertIs("second"));

  // The actions in the given order, the first one holding the keyboard focus.
  auto buttons = findAll<Gtk::Button>(*navigator->topDialogWidget());
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(findAll<Gtk::Label>(*buttons[0]).at(0)->get_text(), "OK");
  EXPECT_EQ(findAll<Gtk::Label>(*buttons[1]).at(0)->get_text(), "Open Browser");
  EXPECT_EQ(window.get_focus(), buttons[0]);
  // Activation is what the keyboard does; the button reports the click a moment later.
  buttons[1]->activate();
  ASSERT_TRUE(waitUntil([&] { return !pressed.empty(); }, 5s, "the action to run"));
  EXPECT_EQ(pressed, (std::vector<std::string>{"second:Open Browser"}));
  EXPECT_EQ(navigator->dialogCount(), 2u) << "an action alone closes nothing";

  navigator->showSnackbar({"Error", "Button Not Initialize", Snackbar::Place::Top, 60s});
  navigator->goBack();
  EXPECT_FALSE(navigator->snackbarShown()) << "going back closes the snackbar first";
  EXPECT_EQ(navigator->dialogCount(), 2u);

  navigator->goBack();
  EXPECT_EQ(navigator->dialogCount(), 1u);
  EXPECT_TRUE(topAlertIs("first"));
  navigator->goBack();
  EXPECT_EQ(navigator->dialogCount(), 0u);
  navigator->goBack();
  EXPECT_EQ(navigator->routeCount(), 1u) << "going back never pops the page";
  EXPECT_EQ(topLabel(), "page");
}

TEST_F(GtkNavigatorTest, AnActionThatGoesBackClosesItsOwnAlert) {
  navigator->replaceAll(screen("page"));
  showWindow();
  AlertDialog d{"Alert!", "Unknown Webpage URI\n", {{"OK", [this] { navigator->goBack(); }}}};
  navigator->showDialog(d);
  navigator->showDialog(d);

  findAll<Gtk::Button>(*navigator->topDialogWidget()).at(0)->activate();
  ASSERT_TRUE(
      waitUntil([&] { return navigator->dialogCount() == 1; }, 5s, "the top alert to close"));
  // Focus moves to the alert that is on top now.
  auto buttons = findAll<Gtk::Button>(*navigator->topDialogWidget());
  EXPECT_EQ(window.get_focus(), buttons.at(0));
  buttons.at(0)->activate();
  ASSERT_TRUE(
      waitUntil([&] { return navigator->dialogCount() == 0; }, 5s, "the last alert to close"));
  // The closed alerts are freed on a later turn; the loop must survive that.
  ASSERT_TRUE(waitUntil([] { return !g_main_context_pending(nullptr); }, 5s, "an idle loop"));
}

TEST_F(GtkNavigatorTest, EscapeAndAPressOutsideCloseTheTopAlertOnly) {
  navigator->replaceAll(screen("page"));
  showWindow();
  navigator->showDialog(alert("first"));
  navigator->showDialog(alert("second"));
  navigator->showDialog(alert("third"));
  ASSERT_TRUE(waitUntil([&] { return navigator->topDialogWidget()->get_width() > 0; }, 5s,
                        "the alert to be laid out"));

  // A press on the card itself closes nothing; one on the scrim around it closes the alert.
  Gtk::Widget& scrim = *navigator->topDialogWidget();
  auto* click = controllerOf(scrim, GTK_TYPE_GESTURE_CLICK);
  ASSERT_NE(click, nullptr);
  Gtk::Widget* card = scrim.get_first_child();
  graphene_point_t centre{card->get_width() / 2.0f, card->get_height() / 2.0f}, inScrim;
  ASSERT_TRUE(gtk_widget_compute_point(card->gobj(), scrim.gobj(), &centre, &inScrim));
  g_signal_emit_by_name(click, "pressed", 1, double(inScrim.x), double(inScrim.y));
  EXPECT_EQ(navigator->dialogCount(), 3u) << "a press on the card closed it";
  g_signal_emit_by_name(click, "pressed", 1, 5.0, 5.0);
  EXPECT_EQ(navigator->dialogCount(), 2u);
  EXPECT_TRUE(topAlertIs("second"));

  auto* keys = controllerOf(window, GTK_TYPE_EVENT_CONTROLLER_KEY);
  ASSERT_NE(keys, nullptr);
  gboolean handled = FALSE;
  g_signal_emit_by_name(keys, "key-pressed", guint(GDK_KEY_Escape), 9u, GdkModifierType(0),
                        &handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(navigator->dialogCount(), 1u);
  EXPECT_TRUE(topAlertIs("first"));

  // Without an alert, Escape is left to the page.
  navigator->goBack();
  handled = TRUE;
  g_signal_emit_by_name(keys, "key-pressed", guint(GDK_KEY_Escape), 9u, GdkModifierType(0),
                        &handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(navigator->routeCount(), 1u);
}

TEST_F(GtkNavigatorTest, SnackbarShowsAtItsPlaceUntilItExpiresAndANewerOneReplacesIt) {
  navigator->replaceAll(screen("page"));
  showWindow();

  navigator->showSnackbar({"Old", "first", Snackbar::Place::Bottom, 60s});
  Gtk::Widget* old = navigator->snackbarWidget();
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->get_valign(), Gtk::Align::END);

  navigator->showSnackbar({"Error", "Button Not Initialize", Snackbar::Place::Top, 300ms});
  Gtk::Widget* bar = navigator->snackbarWidget();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->get_valign(), Gtk::Align::START);
  std::vector<std::string> texts;
  for (auto* l : findAll<Gtk::Label>(*bar)) texts.push_back(l->get_text());
  EXPECT_EQ(texts, (std::vector<std::string>{"Error", "Button Not Initialize"}));
  EXPECT_FALSE(old->get_parent()) << "the older snackbar is still shown";

  ASSERT_TRUE(waitUntil([&] { return !navigator->snackbarShown(); }, 10s,
                        "the snackbar to expire after its 300 ms"));
}

}  // namespace
}  // namespace tavrin
