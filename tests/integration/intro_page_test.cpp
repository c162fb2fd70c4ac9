// The intro screen in a real window (run under Xvfb and, as on a desktop, a session bus): what
// its very first frame shows.
#include "views/gtk/pages/intro_page.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gtk/gtk_navigator.h"
#include "platform/linux/glib_loop.h"
#include "support/snapshot.h"
#include "support/wait.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

bool isBrand(uint32_t argb) {
  const int r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
  return std::abs(r - 0x2B) <= 4 && std::abs(g - 0x32) <= 4 && std::abs(b - 0x44) <= 4;
}

class NextScreen final : public GtkScreen {
 public:
  Gtk::Widget& widget() override { return label_; }

 private:
  Gtk::Label label_{"next"};
};

TEST(IntroPage, FirstFrameIsBrandColourWithTheGlobeAtTheLeftOfItsBox) {
  gtk_init();
  Gtk::init_gtkmm_internals();
  Gtk::Window window;
  window.set_default_size(800, 600);
  GLibLoop loop;
  auto navigator = std::make_unique<GtkNavigator>(window);
  navigator->replaceAll([&] {
    return std::make_unique<IntroPage>(loop, *navigator,
                                       [] { return std::make_unique<NextScreen>(); });
  });
  Gtk::Widget& intro = navigator->topScreen()->widget();

  // The first frame in which the intro has a size, caught as it is drawn.
  struct Shot {
    GtkWidget* widget;
    std::vector<uint32_t> argb;
    int width = 0, height = 0;
    bool taken = false;
  } shot{GTK_WIDGET(intro.gobj())};
  gulong handler = 0;
  GdkFrameClock* clock = nullptr;
  window.signal_realize().connect([&] {
    clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                 auto* s = static_cast<Shot*>(data);
                                 if (!s->taken) {
                                   s->taken = testing::renderWidget(s->widget, s->argb, s->width,
                                                                    s->height);
                                 }
                               }),
                               &shot);
  });
  window.present();
  ASSERT_TRUE(waitUntil([&] { return shot.taken; }, 10s, "the intro's first frame"));
  g_signal_handler_disconnect(clock, handler);

  const int w = shot.width, h = shot.height;
  auto at = [&](int x, int y) { return shot.argb[static_cast<size_t>(y) * w + x]; };
  for (auto [x, y] : {std::pair{2, 2}, {w - 3, h - 3}, {w / 2, h / 4}, {w / 2, h - 20}}) {
    EXPECT_TRUE(isBrand(at(x, y))) << "at " << x << "," << y << std::hex << ": " << at(x, y);
  }
  // The globe: the only pixels that are not brandColor, at the left edge of a centred 250 px box
  // whatever the desktop's language.
  int left = w, right = -1;
  for (int y = h / 2 - 20; y < h / 2 + 20; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!isBrand(at(x, y))) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  ASSERT_GE(right, 0) << "no globe drawn";
  const int boxLeft = (w - 250) / 2;
  EXPECT_GE(left, boxLeft - 1);
  EXPECT_LE(right, boxLeft + 40) << "the globe is not at the box's left edge";

  navigator.reset();
  window.destroy();
}

}  // namespace
}  // namespace tavrin
