#include "platform/gtk/gtk_css.h"

#include <gdkmm/display.h>
#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <array>
#include <charconv>
#include <cmath>
#include <set>

namespace tavrin {

bool addDisplayCss(const std::string& css) {
  auto display = Gdk::Display::get_default();
  if (!display) return false;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  Gtk::StyleContext::add_provider_for_display(display, provider,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return true;
}

void ensureDisplayCss(const std::string& name, const std::function<std::string()>& make) {
  static std::set<std::string> added;
  if (added.count(name) != 0) return;
  if (addDisplayCss(make())) added.insert(name);
}

double textPoints(double pixels) {
  return pixels * 72.0 / 96.0;
}

std::string cssFontSize(double pixels) {
  // Whole pixels, in the C notation whatever the locale.
  std::array<char, 24> points{};
  auto [end, ec] = std::to_chars(points.data(), points.data() + points.size(),
                                 textPoints(static_cast<double>(std::lround(pixels))),
                                 std::chars_format::fixed, 3);
  if (ec != std::errc()) end = points.data();
  return "font-size: " + std::string(points.data(), end) + "pt;";
}

std::string cssFont(const TextStyle& style) {
  return "font-family: \"" + style.family + "\"; font-weight: " + std::to_string(style.weight) +
         "; " + cssFontSize(style.size) + " color: " + cssColor(style.argb) + ";";
}

std::string withBrandColor(std::string css) {
  const std::string slot = "@brand@";
  const std::string colour = cssColor(brandColor);
  for (size_t at = css.find(slot); at != std::string::npos; at = css.find(slot, at)) {
    css.replace(at, slot.size(), colour);
    at += colour.size();
  }
  return css;
}

std::string cssColor(uint32_t argb) {
  const unsigned a = (argb >> 24) & 0xFF, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF,
                 b = argb & 0xFF;
  static constexpr char kHex[] = "0123456789abcdef";
  if (a == 0xFF) {
    std::string out = "#";
    for (unsigned c : {r, g, b}) {
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    return out;
  }
  std::array<char, 16> alpha{};
  auto [end, ec] = std::to_chars(alpha.data(), alpha.data() + alpha.size(), a / 255.0,
                                 std::chars_format::fixed, 4);
  if (ec != std::errc()) end = alpha.data();
  return "rgba(" + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ", " +
         std::string(alpha.data(), end) + ")";
}

}  // namespace tavrin
