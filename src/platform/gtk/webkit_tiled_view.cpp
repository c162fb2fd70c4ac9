#include "platform/gtk/webkit_tiled_view.h"

#include <algorithm>
#include <cstring>

namespace tavrin {

PictureTiles::~PictureTiles() {
  clear();
  if (canvas_ != nullptr) cairo_surface_destroy(canvas_);
}

void PictureTiles::clear() {
  for (Tile& tile : tiles_) {
    if (tile.node != nullptr) gsk_render_node_unref(tile.node);
    if (tile.pixels != nullptr) cairo_surface_destroy(tile.pixels);
  }
  tiles_.clear();
  columns_ = 0;
}

void PictureTiles::resize(int pixelWidth, int pixelHeight, int scale) {
  if (pixelWidth == pixelWidth_ && pixelHeight == pixelHeight_ && scale == scale_ &&
      canvas_ != nullptr) {
    return;
  }
  clear();
  if (canvas_ != nullptr) cairo_surface_destroy(canvas_);
  pixelWidth_ = pixelWidth;
  pixelHeight_ = pixelHeight;
  scale_ = scale;
  canvas_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  cairo_surface_set_device_scale(canvas_, scale, scale);
  tileSize_ = tileSizeAt(scale);
  columns_ = (pixelWidth + tileSize_ - 1) / tileSize_;
  const int rows = (pixelHeight + tileSize_ - 1) / tileSize_;
  tiles_.resize(static_cast<size_t>(columns_) * static_cast<size_t>(rows));
}

// Draws the picture onto the canvas, cleared first: a page may leave parts of itself transparent.
bool PictureTiles::draw(GskRenderNode* picture) {
  if (cairo_surface_status(canvas_) != CAIRO_STATUS_SUCCESS) return false;
  cairo_t* cr = cairo_create(canvas_);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  gsk_render_node_draw(picture, cr);
  cairo_destroy(cr);
  cairo_surface_flush(canvas_);
  return true;
}

void PictureTiles::append(GskRenderNode* picture, int width, int height, int scale,
                          GtkSnapshot* snapshot) {
  lastChanged_ = 0;
  if (width <= 0 || height <= 0 || scale <= 0) return;
  resize(width * scale, height * scale, scale);
  if (!draw(picture)) {
    // No memory for the canvas: the picture as it is.
    clear();
    gtk_snapshot_append_node(snapshot, picture);
    return;
  }
  const guchar* canvas = cairo_image_surface_get_data(canvas_);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(canvas_));
  const auto area = [&](size_t index) {
    const int x = static_cast<int>(index % static_cast<size_t>(columns_)) * tileSize_;
    const int y = static_cast<int>(index / static_cast<size_t>(columns_)) * tileSize_;
    return cairo_rectangle_int_t{x, y, std::min(tileSize_, pixelWidth_ - x),
                                 std::min(tileSize_, pixelHeight_ - y)};
  };
  const auto start = [&](const cairo_rectangle_int_t& a) {
    return canvas + static_cast<size_t>(a.y) * stride + static_cast<size_t>(a.x) * 4;
  };

  changed_.assign(tiles_.size(), false);
  for (size_t index = 0; index < tiles_.size(); ++index) {
    const Tile& tile = tiles_[index];
    bool same = tile.pixels != nullptr;
    if (same) {
      const cairo_rectangle_int_t a = area(index);
      const size_t rowBytes = static_cast<size_t>(a.width) * 4;
      const guchar* first = start(a);
      const guchar* kept = cairo_image_surface_get_data(tile.pixels);
      for (int row = 0; row < a.height && same; ++row) {
        same = std::memcmp(first + static_cast<size_t>(row) * stride, kept + row * rowBytes,
                           rowBytes) == 0;
      }
    }
    if (!same) {
      changed_[index] = true;
      ++lastChanged_;
    }
  }

  // Every tile changed (the first picture, a scroll): there is nothing to spare, and the picture
  // whole is cheaper for the toolkit than as many tiles. Their pixels are kept for the next frame.
  // Where only most of it changed, tiles still pay: a canvas redrawn everywhere but for a few
  // tiles costs less as tiles than whole (measured).
  const bool whole = lastChanged_ == tiles_.size();
  for (size_t index = 0; index < tiles_.size(); ++index) {
    Tile& tile = tiles_[index];
    const cairo_rectangle_int_t a = area(index);
    const size_t rowBytes = static_cast<size_t>(a.width) * 4;
    if (changed_[index]) {
      if (tile.node != nullptr) gsk_render_node_unref(tile.node);
      tile.node = nullptr;
      if (tile.pixels == nullptr) {
        tile.pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, a.width, a.height);
        if (cairo_surface_status(tile.pixels) != CAIRO_STATUS_SUCCESS ||
            static_cast<size_t>(cairo_image_surface_get_stride(tile.pixels)) != rowBytes) {
          clear();
          gtk_snapshot_append_node(snapshot, picture);
          return;
        }
        cairo_surface_set_device_scale(tile.pixels, scale, scale);
      }
      // Marked before it is written too: where cairo shares a surface's pixels with what drew
      // from it until the surface is written, the nodes of earlier frames keep what they showed.
      cairo_surface_flush(tile.pixels);
      cairo_surface_mark_dirty(tile.pixels);
      guchar* copy = cairo_image_surface_get_data(tile.pixels);
      const guchar* first = start(a);
      for (int row = 0; row < a.height; ++row) {
        std::memcpy(copy + row * rowBytes, first + static_cast<size_t>(row) * stride, rowBytes);
      }
      cairo_surface_mark_dirty(tile.pixels);
    }
    if (whole || tile.node != nullptr) continue;
    // A cairo node, not a texture: GTK 4.8 draws a texture by converting every pixel to floating
    // point and back, each frame, even where nothing changed.
    const double left = static_cast<double>(a.x) / scale;
    const double top = static_cast<double>(a.y) / scale;
    const graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(static_cast<float>(left), static_cast<float>(top),
                           static_cast<float>(a.width) / static_cast<float>(scale),
                           static_cast<float>(a.height) / static_cast<float>(scale));
    tile.node = gsk_cairo_node_new(&bounds);
    cairo_t* cr = gsk_cairo_node_get_draw_context(tile.node);
    cairo_set_source_surface(cr, tile.pixels, left, top);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  if (whole) {
    gtk_snapshot_append_node(snapshot, picture);
    return;
  }
  for (const Tile& tile : tiles_) gtk_snapshot_append_node(snapshot, tile.node);
}

// ---------------------------------------------------------------------------------------------

namespace {

struct TiledWebView {
  WebKitWebView parent;
  PictureTiles* tiles;
};

struct TiledWebViewClass {
  WebKitWebViewClass parent;
};

gpointer tiledParentClass = nullptr;

// The engine paints the page on the CPU and the toolkit draws with cairo: the picture is a fresh
// image each frame, and tiles tell the toolkit what changed. With a GPU the engine's own path
// already hands the toolkit only what changed.
bool drawsOnCpu(GtkWidget* widget) {
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget));
  if (settings == nullptr || webkit_settings_get_hardware_acceleration_policy(settings) !=
                                 WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
    return false;
  }
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native != nullptr ? gtk_native_get_renderer(native) : nullptr;
  return renderer != nullptr && GSK_IS_CAIRO_RENDERER(renderer);
}

void tiledSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = reinterpret_cast<TiledWebView*>(widget);
  auto* parent = GTK_WIDGET_CLASS(tiledParentClass);
  // For measuring against the picture whole.
  static const bool off = g_getenv("TAVRIN_DEBUG_WHOLE_PICTURES") != nullptr;
  if (off || !drawsOnCpu(widget)) {
    self->tiles->clear();
    parent->snapshot(widget, snapshot);
    return;
  }
  GtkSnapshot* own = gtk_snapshot_new();
  parent->snapshot(widget, own);
  GskRenderNode* picture = gtk_snapshot_free_to_node(own);
  if (picture == nullptr) {
    self->tiles->clear();
    return;
  }
  self->tiles->append(picture, gtk_widget_get_width(widget), gtk_widget_get_height(widget),
                      gtk_widget_get_scale_factor(widget), snapshot);
  gsk_render_node_unref(picture);
}

void tiledFinalize(GObject* object) {
  delete reinterpret_cast<TiledWebView*>(object)->tiles;
  G_OBJECT_CLASS(tiledParentClass)->finalize(object);
}

void tiledClassInit(gpointer klass, gpointer) {
  tiledParentClass = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = tiledFinalize;
  GTK_WIDGET_CLASS(klass)->snapshot = tiledSnapshot;
}

void tiledInit(GTypeInstance* instance, gpointer) {
  reinterpret_cast<TiledWebView*>(instance)->tiles = new PictureTiles();
}

}  // namespace

GType tiled_web_view_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    const GType registered = g_type_register_static_simple(
        WEBKIT_TYPE_WEB_VIEW, "TavrinTiledWebView", sizeof(TiledWebViewClass), tiledClassInit,
        sizeof(TiledWebView), tiledInit, static_cast<GTypeFlags>(0));
    g_once_init_leave(&type, registered);
  }
  return type;
}

const PictureTiles* tiledWebViewTiles(GtkWidget* widget) {
  if (!G_TYPE_CHECK_INSTANCE_TYPE(widget, tiled_web_view_get_type())) return nullptr;
  return reinterpret_cast<TiledWebView*>(widget)->tiles;
}

}  // namespace tavrin
