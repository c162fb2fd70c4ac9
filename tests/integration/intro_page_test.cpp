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

// A widget's first drawn frame in device pixels at its window's scale, as the window's renderer
// draws it.
std::vector<uint32_t> firstFrame(Gtk::Window& window, Gtk::Widget& widget, int& width,
                                 int& height) {
  struct Shot {
    GtkWidget* widget = nullptr;
    std::vector<uint32_t> argb;
    int width = 0, height = 0;
    bool taken = false;
  } shot;
  shot.widget = GTK_WIDGET(widget.gobj());
  auto capture = +[](GdkFrameClock*, gpointer data) {
    auto* s = static_cast<Shot*>(data);
    const int w = gtk_widget_get_width(s->widget), h = gtk_widget_get_height(s->widget);
    GtkNative* native = gtk_widget_get_native(s->widget);
    if (s->taken || w <= 0 || h <= 0 || native == nullptr) return;
    const int scale = gtk_widget_get_scale_factor(s->widget);
    GdkPaintable* paintable = gtk_widget_paintable_new(s->widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gtk_snapshot_scale(snapshot, static_cast<float>(scale), static_cast<float>(scale));
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), w, h);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (node == nullptr) return;
    s->width = w * scale, s->height = h * scale;
    graphene_rect_t area;
    graphene_rect_init(&area, 0, 0, static_cast<float>(s->width), static_cast<float>(s->height));
    GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &area);
    s->argb.assign(static_cast<size_t>(s->width) * s->height, 0);
    gdk_texture_download(texture, reinterpret_cast<guchar*>(s->argb.data()),
                         static_cast<gsize>(s->width) * 4);
    g_object_unref(texture);
    gsk_render_node_unref(node);
    s->taken = true;
  };
  gulong handler = 0;
  GdkFrameClock* clock = nullptr;
  auto connection = window.signal_realize().connect([&] {
    clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    handler = g_signal_connect(clock, "after-paint", G_CALLBACK(capture), &shot);
  });
  window.present();
  EXPECT_TRUE(waitUntil([&] { return shot.taken; }, 10s, "a first frame"));
  if (clock != nullptr) g_signal_handler_disconnect(clock, handler);
  connection.disconnect();
  width = shot.width, height = shot.height;
  return shot.argb;
}

// The emblem as a FontAwesome label draws it, on the intro's fill and in its place: the picture
// the intro's own drawing of the globe must match.
class LabelledEmblem {
 public:
  LabelledEmblem() : box_(Gtk::Orientation::HORIZONTAL) {
    fill_.set_hexpand(true);
    fill_.set_vexpand(true);
    fill_.set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
      cr->set_source_rgb(0x2B / 255.0, 0x32 / 255.0, 0x44 / 255.0);
      cr->paint();
    });
    root_.set_child(fill_);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_family_new("FontAwesome"));
    pango_attr_list_insert(attrs, pango_attr_size_new_absolute(24 * PANGO_SCALE));
    gtk_label_set_attributes(label_.gobj(), attrs);
    pango_attr_list_unref(attrs);
    label_.set_text("\xEF\x82\xAC");
    label_.set_halign(Gtk::Align::START);
    box_.set_size_request(250, -1);
    box_.set_halign(Gtk::Align::CENTER);
    box_.set_valign(Gtk::Align::CENTER);
    box_.set_hexpand(true);
    box_.set_vexpand(true);
    box_.append(label_);
    root_.add_overlay(box_);
  }
  Gtk::Widget& widget() { return root_; }

 private:
  Gtk::Overlay root_;
  Gtk::DrawingArea fill_;
  Gtk::Box box_;
  Gtk::Label label_;
};

// The globe is drawn without the font on the first frame, and looks as the font draws it: exactly
// with the cairo renderer, within a rounding step with GL, whose blending rounds otherwise. Run at
// the display's scale (GDK_SCALE=2 for another run).
TEST(IntroPage, TheGlobeIsPixelForPixelWhatTheFontDraws) {
  gtk_init();
  Gtk::init_gtkmm_internals();
  GLibLoop loop;

  Gtk::Window labelWindow;
  labelWindow.set_default_size(800, 600);
  LabelledEmblem labelled;
  labelWindow.set_child(labelled.widget());
  int lw = 0, lh = 0;
  const std::vector<uint32_t> expected = firstFrame(labelWindow, labelled.widget(), lw, lh);
  labelWindow.destroy();

  Gtk::Window window;
  window.set_default_size(800, 600);
  auto navigator = std::make_unique<GtkNavigator>(window);
  navigator->replaceAll([&] {
    return std::make_unique<IntroPage>(loop, *navigator,
                                       [] { return std::make_unique<NextScreen>(); });
  });
  int w = 0, h = 0;
  const std::vector<uint32_t> actual = firstFrame(window, navigator->topScreen()->widget(), w, h);

  ASSERT_EQ(w, lw);
  ASSERT_EQ(h, lh);
  ASSERT_FALSE(actual.empty());
  const bool cairo = GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(window.get_native()->gobj()));
  const int tolerance = cairo ? 0 : 1;
  int differing = 0, worst = 0, glyphPixels = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (!isBrand(expected[i])) ++glyphPixels;
    int apart = 0;
    for (int shift : {0, 8, 16, 24}) {
      apart = std::max(apart, std::abs(static_cast<int>((actual[i] >> shift) & 0xff) -
                                       static_cast<int>((expected[i] >> shift) & 0xff)));
    }
    if (apart > tolerance) ++differing;
    worst = std::max(worst, apart);
  }
  EXPECT_GT(glyphPixels, 100) << "the font drew no globe to compare with";
  EXPECT_EQ(differing, 0) << "pixels differ by more than " << tolerance << ", by up to " << worst
                          << " in a channel (" << (cairo ? "cairo" : "GL") << " renderer)";

  navigator.reset();
  window.destroy();
}

}  // namespace
}  // namespace tavrin
