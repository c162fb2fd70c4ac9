#include "views/gtk/pages/intro_page.h"

#include <pango/pango.h>

#include <utility>

#include "core/look.h"
#include "platform/gtk/gtk_accessible.h"

namespace tavrin {
namespace {

// FontAwesome 4.7's globe (U+F0AC) in UTF-8.
constexpr const char* kGlobe = "\xEF\x82\xAC";
// The theme's default icon size.
constexpr int kIconSize = 24;
constexpr int kEmblemBoxWidth = 250;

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
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_family_new("FontAwesome"));
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(kIconSize * PANGO_SCALE));
  gtk_label_set_attributes(emblem_.gobj(), attrs);
  pango_attr_list_unref(attrs);
  emblem_.set_text(kGlobe);
  // Decoration: readers would read the private-use character.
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
