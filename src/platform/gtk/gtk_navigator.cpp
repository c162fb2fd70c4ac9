#include "platform/gtk/gtk_navigator.h"

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>
#include <pango/pango.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/look.h"
#include "platform/gtk/gtk_accessible.h"
#include "platform/gtk/gtk_css.h"

namespace tavrin {
namespace {

constexpr gint64 kFadeMicroseconds = 300'000;

// Alert card at elevation 5, its scrim, the action rectangles, and the snackbar.
constexpr const char* kCss = R"css(
.tavrin-scrim { background-color: rgba(0, 0, 0, 0.54); }
.tavrin-alert {
  background-color: #ffffff;
  border-radius: 4px;
  min-width: 280px;
  box-shadow: 0 3px 5px -1px rgba(0, 0, 0, 0.2), 0 5px 8px 0 rgba(0, 0, 0, 0.14),
              0 1px 14px 0 rgba(0, 0, 0, 0.12);
}
.tavrin-alert-action {
  background: @brand@;
  border: none;
  border-radius: 0;
  box-shadow: none;
  padding: 6px 8px;
  min-height: 0;
}
.tavrin-snackbar {
  background-color: rgba(158, 158, 158, 0.2);
  border-radius: 15px;
  padding: 12px 16px;
}
)css";

std::string css() {
  return withBrandColor(kCss);
}

// The label's whole text in the given style.
void applyStyle(Gtk::Label& label, const TextStyle& style) {
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_family_new(style.family.c_str()));
  pango_attr_list_insert(attrs, pango_attr_weight_new(static_cast<PangoWeight>(style.weight)));
  pango_attr_list_insert(
      attrs, pango_attr_size_new(static_cast<int>(textPoints(style.size) * PANGO_SCALE)));
  auto channel = [&](int shift) {
    return static_cast<guint16>(((style.argb >> shift) & 0xFF) * 257);
  };
  pango_attr_list_insert(attrs, pango_attr_foreground_new(channel(16), channel(8), channel(0)));
  pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(channel(24)));
  gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

// Sizes are in points: they follow the desktop's text scale, as the page's text does.

// Size and weight only: the snackbar keeps the theme's family and colour.
void applySizeAndWeight(Gtk::Label& label, double size, int weight) {
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_weight_new(static_cast<PangoWeight>(weight)));
  pango_attr_list_insert(attrs,
                         pango_attr_size_new(static_cast<int>(textPoints(size) * PANGO_SCALE)));
  gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

double easeOutQuad(double t) {
  return t * (2.0 - t);
}

bool isLandmark(Gtk::Widget& w) {
  return w.has_css_class("tavrin-landmark");
}

// The shown landmarks beneath `w`, in the widget tree's order.
void collectLandmarks(Gtk::Widget& w, std::vector<Gtk::Widget*>& out) {
  if (!w.get_visible() || !w.get_mapped()) return;
  if (isLandmark(w)) {
    out.push_back(&w);
    return;
  }
  for (Gtk::Widget* c = w.get_first_child(); c != nullptr; c = c->get_next_sibling()) {
    collectLandmarks(*c, out);
  }
}

void holdWeakly(GtkWidget*& slot, GtkWidget* widget) {
  if (slot == widget) return;
  if (slot != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  slot = widget;
  if (slot != nullptr)
    g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
}

}  // namespace

// One alert: a scrim over everything beneath, the card centred on it.
struct GtkNavigator::DialogLayer {
  Gtk::Box scrim{Gtk::Orientation::VERTICAL};
  Gtk::Box card{Gtk::Orientation::VERTICAL};
  Gtk::Label title;
  Gtk::Label content;
  Gtk::Box actionRow{Gtk::Orientation::HORIZONTAL, 8};
  std::vector<std::unique_ptr<Gtk::Button>> buttons;
  std::vector<std::unique_ptr<Gtk::Label>> buttonLabels;
  Glib::RefPtr<Gtk::GestureClick> outside;
};

struct GtkNavigator::SnackbarLayer {
  Gtk::Box box{Gtk::Orientation::VERTICAL, 2};
  Gtk::Label title;
  Gtk::Label message;
  sigc::connection expiry;
};

GtkNavigator::GtkNavigator(Gtk::Window& window, Look look)
    : window_(window), look_(std::move(look)), css_(Gtk::CssProvider::create()) {
  // The screens are laid out left to right whatever the desktop's language; the pages inside
  // the web view keep the engine's own handling of their direction.
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
  css_->load_from_data(css());
  Gtk::StyleContext::add_provider_for_display(window_.get_display(), css_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  routeLayer_.set_hexpand(true);
  routeLayer_.set_vexpand(true);
  root_.set_child(routeLayer_);
  makeLiveRegion(window_, liveRegion_);
  liveRegion_.set_halign(Gtk::Align::START);
  liveRegion_.set_valign(Gtk::Align::START);
  window_.set_child(root_);
  // Put in after the first frame: even empty, a label is measured with the desktop's font, and
  // loading that is a cost the intro's first frame need not carry.
  liveRegionLater_.emplace(root_, [this] { root_.add_overlay(liveRegion_); });

  // Escape closes the top alert before anything beneath sees the key; without one it passes on.
  // While an alert shows, the shortcuts of what lies beneath it (keys with Ctrl, Alt or Super,
  // and the function keys) do nothing, as behind a modal window; the alert keeps the keys that
  // move between and press its buttons.
  keys_ = Gtk::EventControllerKey::create();
  keys_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys_->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) {
        if (dialogs_.empty()) {
          if (keyval != GDK_KEY_F6) return false;
          return moveBetweenRegions((state & Gdk::ModifierType::SHIFT_MASK) !=
                                    Gdk::ModifierType(0));
        }
        if (keyval == GDK_KEY_Escape) {
          closeTopDialog();
          return true;
        }
        const auto shortcutMods = Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                                  Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::META_MASK;
        const bool functionKey = keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35;
        return functionKey || (state & shortcutMods) != Gdk::ModifierType(0);
      },
      false);
  window_.add_controller(keys_);
}

GtkNavigator::~GtkNavigator() {
  burial_.disconnect();
  if (snackbar_) snackbar_->expiry.disconnect();
  if (fadeTick_ != 0 && !routes_.empty()) routes_.back()->widget().remove_tick_callback(fadeTick_);
  if (focusBeforeDialogs_) {
    g_object_remove_weak_pointer(G_OBJECT(focusBeforeDialogs_),
                                 reinterpret_cast<gpointer*>(&focusBeforeDialogs_));
  }
  holdWeakly(mainFocus_, nullptr);
  // Take the widgets out of the window before their owners go.
  if (snackbar_) root_.remove_overlay(snackbar_->box);
  for (auto& d : dialogs_) root_.remove_overlay(d->scrim);
  for (auto& r : routes_) routeLayer_.remove_overlay(r->widget());
  liveRegionLater_.reset();
  if (liveRegion_.get_parent() == &root_) root_.remove_overlay(liveRegion_);
  if (window_.get_child() == &root_) window_.unset_child();
  window_.remove_controller(keys_);
  Gtk::StyleContext::remove_provider_for_display(window_.get_display(), css_);
}

void GtkNavigator::replaceAll(ScreenBuilder build) {
  std::unique_ptr<Screen> made = build();
  auto* gtkScreen = dynamic_cast<GtkScreen*>(made.get());
  if (gtkScreen == nullptr) {
    g_critical("GtkNavigator: the builder made a screen that is not a GtkScreen");
    return;
  }
  made.release();
  std::unique_ptr<GtkScreen> screen(gtkScreen);

  // A fade still under way is cut short: its screen stays beneath the new one until this fade ends.
  if (fadeTick_ != 0) {
    routes_.back()->widget().remove_tick_callback(fadeTick_);
    fadeTick_ = 0;
  }

  Gtk::Widget& w = screen->widget();
  w.set_hexpand(true);
  w.set_vexpand(true);
  routeLayer_.add_overlay(w);
  routeLayer_.set_measure_overlay(w, true);
  const bool first = routes_.empty();
  routes_.push_back(std::move(screen));
  updateModality();

  // Only a shown window draws frames; without one there is nothing to fade.
  if (first || !window_.get_mapped()) {
    w.set_opacity(1.0);
    finishFade();
    return;
  }
  w.set_opacity(0.0);
  fadeStart_ = -1;
  fadeTick_ = w.add_tick_callback([this, &w](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (fadeStart_ < 0) fadeStart_ = now;
    const double t = static_cast<double>(now - fadeStart_) / kFadeMicroseconds;
    if (t >= 1.0) {
      w.set_opacity(1.0);
      fadeTick_ = 0;  // the callback is removed by returning false
      finishFade();
      return false;
    }
    w.set_opacity(easeOutQuad(t));
    return true;
  });
}

void GtkNavigator::finishFade() {
  while (routes_.size() > 1) {
    std::unique_ptr<GtkScreen> old = std::move(routes_.front());
    routes_.erase(routes_.begin());
    routeLayer_.remove_overlay(old->widget());
    bury(std::move(old));
  }
}

void GtkNavigator::showDialog(AlertDialog dialog) {
  if (dialogs_.empty()) {
    // Focus goes back where it was once the last alert has closed.
    if (Gtk::Widget* focus = window_.get_focus()) {
      focusBeforeDialogs_ = focus->gobj();
      g_object_add_weak_pointer(G_OBJECT(focusBeforeDialogs_),
                                reinterpret_cast<gpointer*>(&focusBeforeDialogs_));
    }
  }

  auto layer = std::make_unique<DialogLayer>();
  DialogLayer& d = *layer;
  // Before it is realized: GTK fixes a widget's role then.
  setAccessibleRole(d.card, GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
  d.scrim.add_css_class("tavrin-scrim");
  d.scrim.set_hexpand(true);
  d.scrim.set_vexpand(true);

  d.card.add_css_class("tavrin-alert");
  d.card.set_halign(Gtk::Align::CENTER);
  d.card.set_valign(Gtk::Align::CENTER);
  d.card.set_hexpand(true);
  d.card.set_vexpand(true);
  d.card.set_margin_start(40);
  d.card.set_margin_end(40);
  d.card.set_margin_top(24);
  d.card.set_margin_bottom(24);

  d.title.set_text(dialog.title);
  applyStyle(d.title, look_.title);
  d.title.set_halign(Gtk::Align::START);
  d.title.set_wrap(true);
  d.title.set_margin_start(24);
  d.title.set_margin_end(24);
  d.title.set_margin_top(24);
  d.card.append(d.title);

  d.content.set_text(dialog.content);
  applyStyle(d.content, look_.content);
  d.content.set_halign(Gtk::Align::START);
  d.content.set_xalign(0.0f);
  d.content.set_wrap(true);
  d.content.set_margin_start(24);
  d.content.set_margin_end(24);
  d.content.set_margin_top(20);
  d.content.set_margin_bottom(24);
  d.card.append(d.content);
  describeAsAlertDialog(d.card, d.title, d.content);

  d.actionRow.set_halign(Gtk::Align::END);
  d.actionRow.set_margin_start(8);
  d.actionRow.set_margin_end(8);
  d.actionRow.set_margin_bottom(8);
  for (auto& action : dialog.actions) {
    auto label = std::make_unique<Gtk::Label>(action.label);
    applyStyle(*label, look_.action);
    auto button = std::make_unique<Gtk::Button>();
    button->add_css_class("tavrin-alert-action");
    button->set_child(*label);
    // Screen readers read this: a button with a label inside is otherwise named by its type.
    setAccessibleLabel(*button, action.label);
    button->signal_clicked().connect([onPressed = action.onPressed] {
      // A copy: the action may close this alert, and with it this button.
      if (auto fn = onPressed) fn();
    });
    d.actionRow.append(*button);
    d.buttonLabels.push_back(std::move(label));
    d.buttons.push_back(std::move(button));
  }
  if (!d.buttons.empty()) d.card.append(d.actionRow);
  d.scrim.append(d.card);

  // A press on the scrim, outside the card, closes the top alert (only the top one is reachable).
  d.outside = Gtk::GestureClick::create();
  d.outside->signal_pressed().connect([this, &d](int, double x, double y) {
    Gtk::Widget* hit = d.scrim.pick(x, y, Gtk::PickFlags::DEFAULT);
    if (hit != &d.scrim) return;
    if (!dialogs_.empty() && dialogs_.back().get() == &d) closeTopDialog();
  });
  d.scrim.add_controller(d.outside);

  // Above earlier alerts, beneath the snackbar.
  if (snackbar_) {
    root_.remove_overlay(snackbar_->box);
    root_.add_overlay(d.scrim);
    root_.add_overlay(snackbar_->box);
  } else {
    root_.add_overlay(d.scrim);
  }
  dialogs_.push_back(std::move(layer));
  updateModality();
  if (!d.buttons.empty()) d.buttons.front()->grab_focus();
}

void GtkNavigator::goBack() {
  if (snackbar_) {
    closeSnackbar();
  } else if (!dialogs_.empty()) {
    closeTopDialog();
  }
  // The route stack only ever holds one screen to stay on: nothing to pop.
}

void GtkNavigator::showSnackbar(Snackbar snackbar) {
  if (snackbar_) closeSnackbar();
  auto layer = std::make_unique<SnackbarLayer>();
  SnackbarLayer& s = *layer;
  s.box.add_css_class("tavrin-snackbar");
  s.box.set_halign(Gtk::Align::FILL);
  s.box.set_valign(snackbar.place == Snackbar::Place::Top ? Gtk::Align::START : Gtk::Align::END);
  s.box.set_margin_start(10);
  s.box.set_margin_end(10);
  s.box.set_margin_top(10);
  s.box.set_margin_bottom(10);

  s.title.set_text(snackbar.title);
  applySizeAndWeight(s.title, 16, 800);
  s.title.set_halign(Gtk::Align::START);
  s.title.set_wrap(true);
  s.box.append(s.title);
  s.message.set_text(snackbar.message);
  applySizeAndWeight(s.message, 14, 300);
  s.message.set_halign(Gtk::Align::START);
  s.message.set_wrap(true);
  s.box.append(s.message);

  root_.add_overlay(s.box);
  announce(s.box,
           snackbar.message.empty() ? snackbar.title : snackbar.title + ". " + snackbar.message);
  const auto ms = std::max<long long>(0, snackbar.duration.count());
  SnackbarLayer* shown = &s;
  s.expiry = Glib::signal_timeout().connect(
      [this, shown] {
        if (snackbar_.get() == shown) closeSnackbar();
        return false;
      },
      static_cast<unsigned>(ms));
  snackbar_ = std::move(layer);
}

Gtk::Widget* GtkNavigator::topDialogWidget() const {
  return dialogs_.empty() ? nullptr : &dialogs_.back()->scrim;
}

Gtk::Widget* GtkNavigator::snackbarWidget() const {
  return snackbar_ ? &snackbar_->box : nullptr;
}

void GtkNavigator::closeTopDialog() {
  if (dialogs_.empty()) return;
  std::unique_ptr<DialogLayer> top = std::move(dialogs_.back());
  dialogs_.pop_back();
  root_.remove_overlay(top->scrim);
  bury(std::move(top));
  updateModality();

  if (!dialogs_.empty()) {
    DialogLayer& next = *dialogs_.back();
    if (!next.buttons.empty()) next.buttons.front()->grab_focus();
  } else if (focusBeforeDialogs_) {
    GtkWidget* focus = focusBeforeDialogs_;
    g_object_remove_weak_pointer(G_OBJECT(focus),
                                 reinterpret_cast<gpointer*>(&focusBeforeDialogs_));
    focusBeforeDialogs_ = nullptr;
    // Unless it has left the window meanwhile (a new screen replaced the old one).
    if (gtk_widget_get_root(focus) == GTK_ROOT(window_.gobj())) gtk_widget_grab_focus(focus);
  }
}

void GtkNavigator::closeSnackbar() {
  if (!snackbar_) return;
  std::unique_ptr<SnackbarLayer> s = std::move(snackbar_);
  s->expiry.disconnect();
  root_.remove_overlay(s->box);
  bury(std::move(s));
}

// Only the top alert takes pointer and keyboard; everything beneath it waits.
void GtkNavigator::updateModality() {
  // Insensitive, not only untargetable: assistive tools' actions (a reader's "click" on a
  // control it found before) go through sensitivity. Hidden from readers too, as a modal
  // window's parent is: their reading stays in the alert.
  auto setInert = [](Gtk::Widget& w, bool inert) {
    w.set_can_target(!inert);
    w.set_can_focus(!inert);
    w.set_sensitive(!inert);
    gtk_accessible_update_state(GTK_ACCESSIBLE(w.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, inert, -1);
  };
  setInert(routeLayer_, !dialogs_.empty());
  for (std::size_t i = 0; i < dialogs_.size(); ++i) {
    setInert(dialogs_[i]->scrim, i + 1 != dialogs_.size());
  }
}

void GtkNavigator::setMainFocus(GtkWidget* widget) {
  holdWeakly(mainFocus_, widget);
}

bool GtkNavigator::moveBetweenRegions(bool backward) {
  if (routes_.empty()) return false;
  Gtk::Widget& screen = routes_.back()->widget();
  std::vector<Gtk::Widget*> regions;
  collectLandmarks(screen, regions);
  if (regions.empty()) return false;
  Gtk::Widget* focus = window_.get_focus();
  int at = -1;  // the main part
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (focus != nullptr && (focus == regions[i] || focus->is_ancestor(*regions[i]))) {
      at = static_cast<int>(i);
    }
  }
  if (at < 0) setMainFocus(focus != nullptr ? focus->gobj() : nullptr);
  const int count = static_cast<int>(regions.size());
  // The main part sits between the last landmark and the first.
  int next = backward ? (at < 0 ? count - 1 : at - 1) : at + 1;
  if (next >= count) next = -1;
  if (next >= 0) {
    Gtk::Widget& region = *regions[static_cast<std::size_t>(next)];
    if (region.child_focus(Gtk::DirectionType::TAB_FORWARD)) {
      window_.set_focus_visible(true);
      return true;
    }
  }
  GtkWidget* back = mainFocus_;
  if (back != nullptr && gtk_widget_get_root(back) == GTK_ROOT(window_.gobj()) &&
      gtk_widget_get_mapped(back) && gtk_widget_grab_focus(back)) {
    return true;
  }
  window_.unset_focus();
  screen.child_focus(Gtk::DirectionType::TAB_FORWARD);
  return true;
}

void GtkNavigator::bury(std::unique_ptr<DialogLayer> layer) {
  buriedDialogs_.push_back(std::move(layer));
  scheduleBurial();
}

void GtkNavigator::bury(std::unique_ptr<SnackbarLayer> layer) {
  buriedSnackbars_.push_back(std::move(layer));
  scheduleBurial();
}

void GtkNavigator::bury(std::unique_ptr<GtkScreen> screen) {
  buriedScreens_.push_back(std::move(screen));
  scheduleBurial();
}

void GtkNavigator::scheduleBurial() {
  if (burial_.connected()) return;
  burial_ = Glib::signal_idle().connect([this] {
    buriedDialogs_.clear();
    buriedSnackbars_.clear();
    buriedScreens_.clear();
    return false;
  });
}

}  // namespace tavrin
