#include "pages/intro_page.h"

#include <gtkmm/stylecontext.h>
#include <pango/pango.h>

#include <utility>

namespace tavrin {
namespace {

// FontAwesome 4.7's globe (U+F0AC) in UTF-8.
constexpr const char* kGlobe = "\xEF\x82\xAC";
// The theme's default icon size.
constexpr int kIconSize = 24;
constexpr int kEmblemBoxWidth = 250;

constexpr const char* kCss = ".tavrin-intro { background-color: #2b3244; }";

}  // namespace

IntroPage::IntroPage(Loop& loop, Navigator& navigator, ScreenBuilder next)
    : state_(loop, navigator, std::move(next)),
      css_(Gtk::CssProvider::create()),
      root_(Gtk::Orientation::VERTICAL),
      emblemBox_(Gtk::Orientation::HORIZONTAL) {
  css_->load_from_data(kCss);
  root_.add_css_class("tavrin-intro");
  root_.set_hexpand(true);
  root_.set_vexpand(true);

  // The glyph takes the theme's text colour: the screen sets none.
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_family_new("FontAwesome"));
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(kIconSize * PANGO_SCALE));
  gtk_label_set_attributes(emblem_.gobj(), attrs);
  pango_attr_list_unref(attrs);
  emblem_.set_text(kGlobe);
  emblem_.set_halign(Gtk::Align::START);

  emblemBox_.set_size_request(kEmblemBoxWidth, -1);
  emblemBox_.set_halign(Gtk::Align::CENTER);
  emblemBox_.set_valign(Gtk::Align::CENTER);
  emblemBox_.set_hexpand(true);
  emblemBox_.set_vexpand(true);
  emblemBox_.append(emblem_);
  root_.append(emblemBox_);

  root_.signal_realize().connect([this] {
    Gtk::StyleContext::add_provider_for_display(root_.get_display(), css_,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  });
  root_.signal_map().connect([this] { onMap(); });
}

IntroPage::~IntroPage() {
  stopWaitingForPaint();
  if (auto display = root_.get_display()) {
    Gtk::StyleContext::remove_provider_for_display(display, css_);
  }
}

// The first time the screen is shown: wait for the end of its first frame, then start waiting.
void IntroPage::onMap() {
  if (mappedOnce_) return;
  mappedOnce_ = true;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(root_.gobj()));
  if (clock == nullptr) {
    state_.waiting();
    return;
  }
  clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  afterPaint_ = g_signal_connect_swapped(clock_, "after-paint", G_CALLBACK(+[](IntroPage* self) {
                                           self->stopWaitingForPaint();
                                           self->state_.waiting();
                                         }),
                                         this);
  root_.queue_draw();
}

void IntroPage::stopWaitingForPaint() {
  if (clock_ == nullptr) return;
  g_signal_handler_disconnect(clock_, afterPaint_);
  g_object_unref(clock_);
  clock_ = nullptr;
}

}  // namespace tavrin
