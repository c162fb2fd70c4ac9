// Build-time: renders the intro's emblem, FontAwesome's globe at 24 px, through Pango and cairo
// as GTK draws a label, and writes its coverage at scales 1 and 2 as a C++ header. The program
// then draws the emblem from these masks: its first frame needs no font machinery, and the
// pixels are the label's own.
//
//   emblem_mask OUTPUT.h
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kGlobe = "\xEF\x82\xAC";  // U+F0AC
constexpr const char* kFamily = "FontAwesome";
constexpr int kPixelSize = 24;
// Room around the layout for ink outside its logical box.
constexpr int kMargin = 8;

struct Mask {
  int width = 0, height = 0, stride = 0, left = 0, top = 0;
  std::string bytes;
};

// The layout as a GtkLabel of the layout's own size places it, drawn at `scale` into an A8
// surface (its alpha is the glyph's coverage), cropped to the pixels it touches. `left` and
// `top` are in device pixels from the label's origin.
bool render(PangoLayout* layout, int labelWidth, int labelHeight, int scale, Mask& out) {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  // GtkLabel's layout location for xalign = yalign = 0.5 (an RTL flip gives the same).
  const double x = std::floor(0.5 * (labelWidth - logical.width) - logical.x);
  const double y = std::floor(0.5 * (labelHeight - logical.height)) - logical.y;

  const int w = (labelWidth + 2 * kMargin) * scale, h = (labelHeight + 2 * kMargin) * scale;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, kMargin + x, kMargin + y);
  pango_cairo_show_layout(cr, layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      if (data[row * stride + col] != 0) {
        x0 = std::min(x0, col), x1 = std::max(x1, col);
        y0 = std::min(y0, row), y1 = std::max(y1, row);
      }
    }
  }
  const bool inked = x1 >= 0 && x0 > 0 && y0 > 0 && x1 < w - 1 && y1 < h - 1;
  if (inked) {
    out.width = x1 - x0 + 1;
    out.height = y1 - y0 + 1;
    out.stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, out.width);
    out.left = x0 - kMargin * scale;
    out.top = y0 - kMargin * scale;
    out.bytes.assign(static_cast<size_t>(out.stride) * out.height, '\0');
    for (int row = 0; row < out.height; ++row) {
      std::memcpy(&out.bytes[static_cast<size_t>(row) * out.stride],
                  data + (y0 + row) * stride + x0, out.width);
    }
  }
  cairo_surface_destroy(surface);
  return inked;
}

void writeMask(FILE* f, const char* name, const Mask& m) {
  std::fprintf(f, "inline constexpr unsigned char %sBytes[] = {", name);
  for (size_t i = 0; i < m.bytes.size(); ++i) {
    std::fprintf(f, "%s%u,", i % 24 == 0 ? "\n    " : "", static_cast<unsigned char>(m.bytes[i]));
  }
  std::fprintf(f, "\n};\n");
  std::fprintf(f, "inline constexpr EmblemMask %s{%d, %d, %d, %d, %d, %sBytes};\n\n", name, m.width,
               m.height, m.stride, m.left, m.top, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.h\n", argv[0]);
    return 2;
  }
  PangoFontMap* fontMap = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(fontMap);
  // What GTK 4 gives a label's context by default: greyscale antialiasing, the hint style
  // fontconfig chooses, unhinted metrics and unrounded glyph positions.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);

  PangoLayout* layout = pango_layout_new(context);
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_family_new(kFamily));
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(kPixelSize * PANGO_SCALE));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  pango_layout_set_text(layout, kGlobe, -1);

  // A fallback font would draw something else (a box): refuse to build from it.
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
  PangoFontDescription* used =
      run != nullptr ? pango_font_describe(run->item->analysis.font) : nullptr;
  const bool ours =
      used != nullptr && std::strcmp(pango_font_description_get_family(used), kFamily) == 0;
  if (!ours) {
    std::fprintf(stderr, "emblem_mask: the font family %s is not installed (fonts-font-awesome)\n",
                 kFamily);
    return 1;
  }
  pango_font_description_free(used);
  pango_layout_iter_free(iter);

  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  const int labelWidth = PANGO_PIXELS_CEIL(logical.width);
  const int labelHeight = PANGO_PIXELS_CEIL(logical.height);

  Mask one, two;
  if (!render(layout, labelWidth, labelHeight, 1, one) ||
      !render(layout, labelWidth, labelHeight, 2, two)) {
    std::fprintf(stderr, "emblem_mask: the glyph drew nothing, or beyond its margin\n");
    return 1;
  }

  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(f,
               "// Generated by tools/emblem_mask.cpp at build time: the intro's emblem as GTK "
               "draws it.\n#pragma once\n\nnamespace tavrin::emblem {\n\n"
               "struct EmblemMask {\n  int width, height, stride, left, top;\n"
               "  const unsigned char* bytes;\n};\n\n"
               "inline constexpr int kWidth = %d;\ninline constexpr int kHeight = %d;\n\n",
               labelWidth, labelHeight);
  writeMask(f, "kScale1", one);
  writeMask(f, "kScale2", two);
  std::fprintf(f, "}  // namespace tavrin::emblem\n");
  const bool written = std::fclose(f) == 0;
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(fontMap);
  return written ? 0 : 1;
}
