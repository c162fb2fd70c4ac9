// What a widget looks like, rendered the way its window draws it.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

namespace tavrin::testing {

// Renders `widget` as it would be drawn now into ARGB pixels (row by row, `width` wide). False
// when it has nothing to draw yet. Call it right after a frame has been drawn: a widget keeps
// its picture only until something asks for a redraw.
inline bool renderWidget(GtkWidget* widget, std::vector<uint32_t>& argb, int& width, int& height) {
  width = gtk_widget_get_width(widget);
  height = gtk_widget_get_height(widget);
  GtkNative* native = gtk_widget_get_native(widget);
  if (native == nullptr || width <= 0 || height <= 0) return false;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (node == nullptr) return false;
  argb.assign(static_cast<size_t>(width) * height, 0);
  graphene_rect_t area;
  graphene_rect_init(&area, 0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &area);
  gdk_texture_download(texture, reinterpret_cast<guchar*>(argb.data()),
                       static_cast<gsize>(width) * 4);
  g_object_unref(texture);
  gsk_render_node_unref(node);
  return true;
}

}  // namespace tavrin::testing
