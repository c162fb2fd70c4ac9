#include "views/gtk/pages/intro_page.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <utility>

#include "core/look.h"
#include "platform/gtk/gtk_accessible.h"
#include "views/gtk/emblem_mask.h"

namespace tavrin {
namespace {

// FontAwesome 4.7's globe (U+F0AC) in UTF-8.
constexpr const char* kGlobe = "\xEF\x82\xAC";
// The theme's default icon size.
constexpr int kIconSize = 24;
constexpr int kEmblemBoxWidth = 250;

GdkRGBA textColour(Gtk::Widget& widget) {
  GdkRGBA colour;
#if GTK_CHECK_VERSION(4, 10, 0)
  gtk_widget_get_color(widget.gobj(), &colour);
#else
  gtk_style_context_get_color(gtk_widget_get_style_context(widget.gobj()), &colour);
#endif
  return colour;
}

// The globe where a label of the emblem's size would put it, in the theme's text colour. At
// scales 1 and 2 from the coverage prepared at build time, placed pixel for pixel; at other
// scales through the font, as the label does.
void drawEmblem(Gtk::Widget& widget, cairo_t* cr) {
  const GdkRGBA colour = textColour(widget);
  gdk_cairo_set_source_rgba(cr, &colour);
  const int scale = widget.get_scale_factor();
  const emblem::EmblemMask* mask = scale == 1   ? &emblem::kScale1
                                   : scale == 2 ? &emblem::kScale2
                                                : nullptr;
  if (mask != nullptr) {
    cairo_surface_t* coverage = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(mask->bytes), CAIRO_FORMAT_A8, mask->width, mask->height,
        mask->stride);
    // In device pixels, so that each coverage value lands on one pixel.
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    cairo_mask_surface(cr, coverage, mask->left, mask->top);
    cairo_surface_destroy(coverage);
    return;
  }
  PangoLayout* layout = gtk_widget_create_pango_layout(widget.gobj(), kGlobe);
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_family_new("FontAwesome"));
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(kIconSize * PANGO_SCALE));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  cairo_move_to(cr, std::floor(0.5 * (emblem::kWidth - logical.width) - logical.x),
                std::floor(0.5 * (emblem::kHeight - logical.height)) - logical.y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

}  // namespace

IntroPage::IntroPage(Loop& loop, Navigator& navigator, ScreenBuilder next)
    : state_(loop, navigator, std::move(next)), emblemBox_(Gtk::Orientation::HORIZONTAL) {
  root_.set_hexpand(true);
  root_.set_vexpand(true);
  fill_.set_hexpand(true);
  fill_.set_vexpand(true);
  fill_.set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
    cr->set_source_rgba(((brandColor >> 16) & 0xFF) / 255.0, ((brandColor >> 8) & 0xFF) / 255.0,
                        (brandColor & 0xFF) / 255.0, ((brandColor >> 24) & 0xFF) / 255.0);
    cr->paint();
  });
  root_.set_child(fill_);

  // The glyph takes the theme's text colour: the screen sets none.
  emblem_.set_content_width(emblem::kWidth);
  emblem_.set_content_height(emblem::kHeight);
  emblem_.set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
    drawEmblem(emblem_, cr->cobj());
  });
  // Decoration.
  hideFromReaders(emblem_);
  emblem_.set_halign(Gtk::Align::START);

  emblemBox_.set_size_request(kEmblemBoxWidth, -1);
  emblemBox_.set_halign(Gtk::Align::CENTER);
  emblemBox_.set_valign(Gtk::Align::CENTER);
  emblemBox_.set_hexpand(true);
  emblemBox_.set_vexpand(true);
  emblemBox_.append(emblem_);
  root_.add_overlay(emblemBox_);
  firstFrame_.emplace(root_, [this] { state_.waiting(); });
}

IntroPage::~IntroPage() = default;

}  // namespace tavrin
