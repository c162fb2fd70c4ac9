// A page's picture kept as tiles: a frame makes anew only the tiles whose pixels changed, keeps the
// others as the very same objects (which is how the toolkit sees they did not change), and the
// tiles draw exactly the picture.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/webkit_tiled_view.h"
#include "platform/gtk/webkit_web_view.h"
#include "support/snapshot.h"
#include "support/test_site.h"
#include "support/wait.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Before the toolkit starts, as the program chooses without a GPU.
const bool kCairoRenderer = [] { return g_setenv("GSK_RENDERER", "cairo", TRUE); }();

constexpr uint32_t kGreen = 0xff00c853;
constexpr uint32_t kWhite = 0xffffffff;

struct Square {
  int x, y, size;  // device pixels
};

// A texture the size of the view, as the engine hands it over: green, with a white square.
GskRenderNode* texturePicture(int width, int height, int scale, Square square) {
  const int w = width * scale;
  const int h = height * scale;
  std::vector<uint32_t> argb(static_cast<size_t>(w) * h, kGreen);
  for (int y = square.y; y < square.y + square.size && y < h; ++y) {
    for (int x = square.x; x < square.x + square.size && x < w; ++x) {
      argb[static_cast<size_t>(y) * w + x] = kWhite;
    }
  }
  GBytes* bytes = g_bytes_new(argb.data(), argb.size() * 4);
  GdkTexture* texture = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, bytes, w * 4);
  g_bytes_unref(bytes);
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GskRenderNode* node = gsk_texture_node_new(texture, &bounds);
  g_object_unref(texture);
  return node;
}

// What `node` draws over a transparent area of the view's size, in device pixels.
std::vector<uint32_t> draw(GskRenderNode* node, int width, int height, int scale) {
  const int w = width * scale;
  const int h = height * scale;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  gsk_render_node_draw(node, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::vector<uint32_t> argb(static_cast<size_t>(w) * h);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    std::memcpy(&argb[static_cast<size_t>(y) * w],
                cairo_image_surface_get_data(surface) + static_cast<size_t>(y) * stride,
                static_cast<size_t>(w) * 4);
  }
  cairo_surface_destroy(surface);
  return argb;
}

// The tiles one frame appends.
struct Frame {
  GskRenderNode* node = nullptr;
  std::vector<GskRenderNode*> tiles;
  ~Frame() {
    if (node != nullptr) gsk_render_node_unref(node);
  }
};

void appendFrame(PictureTiles& tiles, GskRenderNode* picture, int width, int height, int scale,
                 Frame& frame) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  tiles.append(picture, width, height, scale, snapshot);
  frame.node = gtk_snapshot_free_to_node(snapshot);
  ASSERT_NE(frame.node, nullptr);
  if (gsk_render_node_get_node_type(frame.node) == GSK_CONTAINER_NODE) {
    for (guint i = 0; i < gsk_container_node_get_n_children(frame.node); ++i) {
      frame.tiles.push_back(gsk_container_node_get_child(frame.node, i));
    }
  } else {
    frame.tiles.push_back(frame.node);
  }
}

size_t newTiles(const Frame& before, const Frame& after) {
  size_t count = 0;
  for (size_t i = 0; i < after.tiles.size(); ++i) {
    if (i >= before.tiles.size() || before.tiles[i] != after.tiles[i]) ++count;
  }
  return count;
}

struct MoveCase {
  std::string name;
  int width, height, scale;
  Square from, to;
  size_t tilesChanged;
};

class PictureTilesMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(PictureTilesMove, OnlyTheTilesUnderTheChangeAreNewAndTheTilesDrawThePicture) {
  gtk_init();
  const MoveCase& c = GetParam();
  const int tile = PictureTiles::tileSizeAt(c.scale);
  const size_t expectedTiles = static_cast<size_t>((c.width * c.scale + tile - 1) / tile) *
                               static_cast<size_t>((c.height * c.scale + tile - 1) / tile);
  PictureTiles tiles;

  // The first picture is all new: it goes to the toolkit whole.
  GskRenderNode* first = texturePicture(c.width, c.height, c.scale, c.from);
  Frame one;
  appendFrame(tiles, first, c.width, c.height, c.scale, one);
  EXPECT_EQ(tiles.lastChanged(), expectedTiles);
  EXPECT_EQ(one.node, first);

  // The engine's next frame is a new texture with the same pixels: nothing changed, and from
  // here on the picture goes as tiles.
  GskRenderNode* same = texturePicture(c.width, c.height, c.scale, c.from);
  Frame two;
  appendFrame(tiles, same, c.width, c.height, c.scale, two);
  EXPECT_EQ(tiles.lastChanged(), 0u);
  EXPECT_EQ(two.tiles.size(), expectedTiles);
  EXPECT_EQ(draw(two.node, c.width, c.height, c.scale), draw(same, c.width, c.height, c.scale));

  GskRenderNode* moved = texturePicture(c.width, c.height, c.scale, c.to);
  Frame three;
  appendFrame(tiles, moved, c.width, c.height, c.scale, three);
  EXPECT_EQ(tiles.lastChanged(), c.tilesChanged);
  const bool every = c.tilesChanged == expectedTiles;
  if (every) {
    EXPECT_EQ(three.node, moved) << "all of it changed: whole";
  } else {
    EXPECT_EQ(newTiles(two, three), c.tilesChanged);
    EXPECT_EQ(draw(two.node, c.width, c.height, c.scale), draw(same, c.width, c.height, c.scale))
        << "an earlier frame still shows what it showed";
    EXPECT_EQ(draw(three.node, c.width, c.height, c.scale),
              draw(moved, c.width, c.height, c.scale));
  }

  // And still: tiles again, the same ones where the last frame had them.
  GskRenderNode* still = texturePicture(c.width, c.height, c.scale, c.to);
  Frame four;
  appendFrame(tiles, still, c.width, c.height, c.scale, four);
  EXPECT_EQ(tiles.lastChanged(), 0u);
  EXPECT_EQ(four.tiles.size(), expectedTiles);
  if (!every) EXPECT_EQ(newTiles(three, four), 0u);
  EXPECT_EQ(draw(four.node, c.width, c.height, c.scale), draw(still, c.width, c.height, c.scale));

  gsk_render_node_unref(first);
  gsk_render_node_unref(same);
  gsk_render_node_unref(moved);
  gsk_render_node_unref(still);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PictureTilesMove,
    ::testing::Values(
        MoveCase{"WithinOneTile", 1024, 768, 1, {10, 10, 20}, {12, 10, 20}, 1},
        MoveCase{"AcrossATileEdge", 1024, 768, 1, {50, 10, 20}, {60, 10, 20}, 2},
        MoveCase{"OverATileCorner", 1024, 768, 1, {60, 60, 10}, {62, 62, 10}, 4},
        MoveCase{"InTheCutTilesOfAnOddSize", 1001, 701, 1, {990, 690, 11}, {985, 690, 11}, 1},
        MoveCase{"AtTwiceTheScale", 500, 383, 2, {130, 700, 40}, {131, 700, 40}, 2},
        MoveCase{"AtThreeTimesTheScale", 333, 255, 3, {0, 0, 5}, {0, 0, 6}, 1},
        MoveCase{"OverMostOfThePicture", 320, 240, 1, {0, 0, 0}, {0, 0, 200}, 16},
        MoveCase{"OverAllOfThePicture", 320, 240, 1, {0, 0, 0}, {0, 0, 320}, 20}),
    [](const auto& info) { return info.param.name; });

// A picture that is not one texture (a child of the view, a partly transparent page) is drawn
// as it is, its transparency kept; a view of another size starts anew, whole.
TEST(PictureTiles, AnyPictureIsDrawnAsItIsAndANewSizeMakesEveryTileAnew) {
  gtk_init();
  GtkSnapshot* snapshot = gtk_snapshot_new();
  const GdkRGBA red{1, 0, 0, 1};
  const GdkRGBA seeThrough{0, 0, 1, 0.5};
  const graphene_rect_t left = GRAPHENE_RECT_INIT(0, 0, 150, 100);
  const graphene_rect_t over = GRAPHENE_RECT_INIT(100, 50, 150, 100);
  gtk_snapshot_append_color(snapshot, &red, &left);
  gtk_snapshot_append_color(snapshot, &seeThrough, &over);
  GskRenderNode* picture = gtk_snapshot_free_to_node(snapshot);

  PictureTiles tiles;
  Frame whole, frame;
  appendFrame(tiles, picture, 300, 200, 1, whole);
  appendFrame(tiles, picture, 300, 200, 1, frame);
  EXPECT_EQ(tiles.lastChanged(), 0u);
  EXPECT_EQ(frame.tiles.size(), tiles.tileCount());
  const std::vector<uint32_t> drawn = draw(frame.node, 300, 200, 1);
  EXPECT_EQ(drawn, draw(picture, 300, 200, 1));
  EXPECT_EQ(drawn[299], 0u) << "nothing drawn stays transparent";
  EXPECT_EQ(drawn[static_cast<size_t>(120) * 300 + 200] >> 24, 0x80u);

  Frame smaller;
  appendFrame(tiles, picture, 200, 200, 1, smaller);
  EXPECT_EQ(tiles.lastChanged(), tiles.tileCount());
  EXPECT_EQ(smaller.node, picture);
  gsk_render_node_unref(picture);
}

// The real engine drawing without its accelerated path, as the program has it without a GPU: a
// spinning square renews only the tiles around it, frame after frame, and the page shows as drawn.
TEST(TiledWebView, ASpinningSquareRenewsOnlyTheTilesAroundItAndThePageShows) {
  gtk_init();
  WebEngine engine(WebEngine::Storage::Ephemeral);
  webkit_settings_set_hardware_acceleration_policy(engine.settings(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  testing::TestSite site;
  site.trustIn(engine);
  site.setPage("/", {200,
                     "text/html; charset=utf-8",
                     "<body style='margin:0;background:#00c853'>"
                     "<div style='width:40px;height:40px;margin:40px;background:#fff;"
                     "animation:spin 1s linear infinite'></div>"
                     "<style>@keyframes spin{to{transform:rotate(360deg)}}</style>",
                     {}});
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 640, 480);
  bool loaded = false;
  WebViewHandlers handlers;
  handlers.onLoadStop = [&](auto, auto) { loaded = true; };
  auto view = std::make_unique<WebKitWebViewAdapter>(engine, site.url("/"), std::move(handlers));
  GtkWidget* widget = view->widget().gobj();
  gtk_window_set_child(window, widget);
  gtk_window_present(window);
  ASSERT_TRUE(testing::waitUntil([&] { return loaded; }, 20s, "the page's load"));

  const PictureTiles* tiles = tiledWebViewTiles(widget);
  ASSERT_NE(tiles, nullptr);
  std::vector<uint32_t> argb;
  int width = 0, height = 0;
  const auto shows = [&] {
    return testing::renderWidget(widget, argb, width, height) &&
           argb[static_cast<size_t>(height - 10) * width + width - 10] == kGreen &&
           argb[static_cast<size_t>(60) * width + 60] == kWhite;
  };
  ASSERT_TRUE(testing::waitUntil(shows, 10s, "the green page with the white square"));

  // From here on only the square moves.
  struct Seen {
    const PictureTiles* tiles;
    std::vector<size_t> changed;
  } seen{tiles, {}};
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  const gulong painted =
      g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Seen* s) {
                         if (s->tiles->lastChanged() > 0)
                           s->changed.push_back(s->tiles->lastChanged());
                       }),
                       &seen);
  EXPECT_TRUE(testing::waitUntil([&] { return seen.changed.size() >= 20; }, 10s,
                                 "twenty frames of the square turning"));
  g_signal_handler_disconnect(clock, painted);

  const int scale = gtk_widget_get_scale_factor(widget);
  const int tile = PictureTiles::tileSizeAt(scale);
  EXPECT_EQ(tiles->tileCount(),
            static_cast<size_t>((gtk_widget_get_width(widget) * scale + tile - 1) / tile) *
                static_cast<size_t>((gtk_widget_get_height(widget) * scale + tile - 1) / tile));
  // The turning square (57 px across at most, at 40 px from the corner) lies on four tiles.
  for (size_t changed : seen.changed) EXPECT_LE(changed, 4u);
  EXPECT_TRUE(shows());

  view.reset();
  gtk_window_destroy(window);
}

}  // namespace
}  // namespace tavrin
