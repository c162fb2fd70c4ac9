#include "views/gtk/pages/web_page.h"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/display.h>
#include <gdkmm/seat.h>
#include <glibmm/main.h>
#include <gtkmm/eventcontrollerscroll.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/look.h"
#include "pages/zoom_rules.h"
#include "platform/gtk/gtk_accessible.h"
#include "platform/gtk/gtk_css.h"
#include "views/gtk/pages/permission_prompt.h"

namespace tavrin {
namespace {

constexpr uint32_t kOfflineRed = 0xFFF44336;

// Focuses the page's first element in tab order (positive tabindex first, then document order),
// or its last with `true`; with none, leaves the focus on the document.
constexpr const char* kFocusEdgeScript = R"js((function (last) {
  var candidates = document.querySelectorAll(
      'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], ' +
      '[contenteditable]:not([contenteditable="false"])');
  var order = [];
  for (var i = 0; i < candidates.length; i++) {
    var e = candidates[i];
    if (e.tabIndex < 0 || e.disabled || e.type === 'hidden' || !e.getClientRects().length) continue;
    order.push({ element: e, index: e.tabIndex, at: i });
  }
  order.sort(function (a, b) {
    if (a.index === b.index) return a.at - b.at;
    if (a.index === 0) return 1;
    if (b.index === 0) return -1;
    return a.index - b.index;
  });
  if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
  if (order.length) order[last ? order.length - 1 : 0].element.focus();
}))js";
constexpr uint32_t kWhite = 0xFFFFFFFF;
// The right bar's top edge lies at this fraction of the room left beside it (alignment 0.75 on
// a scale from -1 at the top to +1 at the bottom).
constexpr double kRightBarPlace = 0.875;

std::string css() {
  const TextStyle& white = App::whiteFontStyle3();
  const TextStyle& main = App::mainFontStyle3();
  return ".tavrin-offline { background-color: " + cssColor(kOfflineRed) + "; }\n" +
         ".tavrin-offline label { " + cssFont(white) + " }\n" +
         // A flat 3 px strip: the theme's rounding, margins and borders are all taken off.
         "progressbar.tavrin-progress, progressbar.tavrin-progress > trough,"
         " progressbar.tavrin-progress > trough > progress {"
         " min-height: 3px; margin: 0; padding: 0; border: none; border-radius: 0;"
         " box-shadow: none; background-image: none; }\n"
         "progressbar.tavrin-progress > trough { min-width: 0; background-color: " +
         cssColor(kWhite) + "; }\n" +
         "progressbar.tavrin-progress > trough > progress { min-width: 0; background-color: " +
         cssColor(brandColor) + "; }\n" +
         // The failed-load notice: the application's own look on white, like a browser's page.
         ".tavrin-failure { background-color: " + cssColor(kWhite) + "; }\n" +
         ".tavrin-failure label { " + cssFont(main) + " }\n" +
         ".tavrin-failure label.tavrin-failure-title { font-weight: 700; " + cssFontSize(22) +
         " }\n"
         ".tavrin-failure button { background: " +
         cssColor(brandColor) +
         "; border: none; border-radius: 4px; box-shadow: none; padding: 8px 20px; }\n" +
         ".tavrin-failure button label { " + cssFont(white.withWeight(700)) + " }\n" +
         // "Wait" beside it: the same shape, outlined.
         ".tavrin-failure button.tavrin-failure-secondary { background: " + cssColor(kWhite) +
         "; box-shadow: inset 0 0 0 2px " + cssColor(brandColor) + "; }\n" +
         ".tavrin-failure button.tavrin-failure-secondary label { color: " + cssColor(brandColor) +
         "; }\n" + ".tavrin-failure button:focus-visible { outline: 2px solid " +
         cssColor(brandColor) + "; outline-offset: 2px; }\n" +
         ".tavrin-zoom { background-color: " + cssColor(brandColor) + "; " + cssFont(white) + " " +
         cssFontSize(13) + " padding: 4px 12px; margin-top: 12px; border-radius: 12px; }\n";
}

// The toolkit's name for a key, in the key rule's terms.
PageKey pageKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_F5:
      return PageKey::F5;
    case GDK_KEY_r:
    case GDK_KEY_R:
      return PageKey::R;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return PageKey::Left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return PageKey::Right;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      return PageKey::Home;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return PageKey::Plus;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return PageKey::Minus;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return PageKey::Zero;
    case GDK_KEY_f:
    case GDK_KEY_F:
      return PageKey::F;
    case GDK_KEY_p:
    case GDK_KEY_P:
      return PageKey::P;
    case GDK_KEY_w:
    case GDK_KEY_W:
      return PageKey::W;
    case GDK_KEY_q:
    case GDK_KEY_Q:
      return PageKey::Q;
    default:
      return PageKey::Other;
  }
}

}  // namespace

FocusOverlay::FocusOverlay()
    : Glib::ObjectBase("TavrinFocusOverlay"), Glib::ExtraClassInit(&FocusOverlay::classInit) {}

void FocusOverlay::classInit(void* klass, void*) {
  using Focus = gboolean (*)(GtkWidget*, GtkDirectionType);
  static Focus parentFocus = GTK_WIDGET_CLASS(klass)->focus;
  GTK_WIDGET_CLASS(klass)->focus = [](GtkWidget* widget, GtkDirectionType direction) -> gboolean {
    auto* self =
        dynamic_cast<FocusOverlay*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(widget)));
    if (self != nullptr && self->onFocusMove &&
        self->onFocusMove(static_cast<Gtk::DirectionType>(direction))) {
      return TRUE;
    }
    return parentFocus(widget, direction);
  };
}

WebPage::WebPage(Deps deps, std::string pageUrl)
    : deps_(std::move(deps)),
      pageUrl_(std::move(pageUrl)),
      bannerSlot_(Gtk::Orientation::VERTICAL),
      banner_(Gtk::Orientation::VERTICAL),
      bannerText_("You are offline"),
      viewState_(deps_.stateDirectory) {
  ensureDisplayCss("web-page", css);

  bannerSlot_.set_hexpand(true);
  bannerSlot_.set_vexpand(true);
  banner_.add_css_class("tavrin-offline");
  banner_.set_hexpand(true);
  banner_.set_vexpand(true);
  bannerText_.set_halign(Gtk::Align::CENTER);
  bannerText_.set_valign(Gtk::Align::CENTER);
  bannerText_.set_vexpand(true);
  banner_.append(bannerText_);
  bannerSlot_.append(banner_);
  overlay_.set_child(bannerSlot_);

  progressBar_.add_css_class("tavrin-progress");
  progressBar_.set_halign(Gtk::Align::FILL);
  progressBar_.set_valign(Gtk::Align::START);
  progressBar_.set_can_target(false);
  setAccessibleLabel(progressBar_, "Page loading");

  const ScreenServices& services = deps_.services;
  state_ = std::make_unique<WebPageState>(
      services,
      WebPageState::View{[this] { return overlay_.get_root() != nullptr; }, [this] { render(); }});

  WebViewHandlers handlers = state_->handlers();
  handlers.onPermissionRequest = permissionPrompts(services.navigator, deps_.engine);
  webView_ = deps_.engine.createView(pageUrl_, std::move(handlers));
  Gtk::Widget& view = webView_->widget();
  view.set_halign(Gtk::Align::FILL);
  view.set_valign(Gtk::Align::FILL);
  view.set_hexpand(true);
  view.set_vexpand(true);
  overlay_.add_overlay(view);
  buildFailureNotice();
  overlay_.add_overlay(notice_);
  downloads_ = std::make_unique<DownloadsView>(
      DownloadsView::Deps{deps_.engine.downloads(), services.launcher, services.loop});
  overlay_.add_overlay(downloads_->widget());
  findBar_ = std::make_unique<FindBar>(webView_->controller(), view);
  overlay_.add_overlay(findBar_->widget());
  zoomLabel_.add_css_class("tavrin-zoom");
  zoomLabel_.set_halign(Gtk::Align::CENTER);
  zoomLabel_.set_valign(Gtk::Align::START);
  zoomLabel_.set_can_target(false);
  zoomLabel_.set_visible(false);
  overlay_.add_overlay(zoomLabel_);
  overlay_.add_overlay(progressBar_);
  webView_->controller()->setZoomLevel(sanitizeZoom(viewState_.zoom()));

  // Ctrl+wheel zooms, before the page scrolls.
  auto wheel = Gtk::EventControllerScroll::create();
  wheel->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL);
  wheel->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  wheel->signal_scroll().connect(
      [this, w = wheel.get()](double, double dy) {
        const auto state = w->get_current_event_state();
        if ((state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType(0) || dy == 0) {
          return false;
        }
        setZoom(dy < 0 ? zoomIn(zoom()) : zoomOut(zoom()));
        return true;
      },
      false);
  overlay_.add_controller(wheel);

  // Before the page sees them: the keys every browser keeps for itself.
  keys_ = Gtk::EventControllerKey::create();
  keys_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys_->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) { return onKey(keyval, state); }, false);
  overlay_.add_controller(keys_);

  overlay_.signal_get_child_position().connect(sigc::mem_fun(*this, &WebPage::placeChild), false);
  firstFrame_.emplace(overlay_, [this] {
    state_->onFirstFrame();
    // The page has the keyboard once it shows, so arrows and Space scroll at once; unless
    // something of ours has taken it first (a notice's button), or there is no keyboard: the
    // engine asks a display without a seat (a headless compositor) for one and stalls.
    auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_root());
    const Glib::RefPtr<Gdk::Seat> seat = overlay_.get_display()->get_default_seat();
    if (window != nullptr && seat && seat->get_keyboard() && window->get_focus() == nullptr) {
      webView_->widget().grab_focus();
    }
  });
  overlay_.onFocusMove = [this](Gtk::DirectionType direction) { return moveFocus(direction); };
  render();
}

WebPage::~WebPage() {
  firstFrame_.reset();
  zoomLabelTimeout_.disconnect();
  overlay_.onFocusMove = nullptr;
  // The handlers and the bar must not hear of the widgets going away.
  overlay_.remove_controller(keys_);
  if (navbar_) overlay_.remove_overlay(navbar_->widget());
  overlay_.remove_overlay(webView_->widget());
  webView_.reset();
  navbar_.reset();
  state_.reset();
}

Gtk::Widget& WebPage::widget() {
  return overlay_;
}

void WebPage::buildFailureNotice() {
  notice_.set_orientation(Gtk::Orientation::VERTICAL);
  notice_.add_css_class("tavrin-failure");
  notice_.set_hexpand(true);
  notice_.set_vexpand(true);
  notice_.set_visible(false);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
  column->set_halign(Gtk::Align::CENTER);
  column->set_valign(Gtk::Align::CENTER);
  column->set_vexpand(true);
  column->set_margin(24);
  for (Gtk::Label* label : {&noticeTitle_, &noticeText_}) {
    label->set_wrap(true);
    // A wrapping label asks only for its longest word: give the sentence a line's room.
    label->set_width_chars(36);
    label->set_max_width_chars(56);
    label->set_justify(Gtk::Justification::CENTER);
    label->set_halign(Gtk::Align::CENTER);
    column->append(*label);
  }
  noticeTitle_.add_css_class("tavrin-failure-title");
  noticeText_.set_selectable(false);
  tryAgain_.set_label("Try again");
  tryAgain_.signal_clicked().connect([this] { state_->reload(); });
  wait_.set_label("Wait");
  wait_.add_css_class("tavrin-failure-secondary");
  wait_.set_visible(false);
  wait_.signal_clicked().connect([this] { state_->waitForPage(); });
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  buttons->set_halign(Gtk::Align::CENTER);
  buttons->append(wait_);
  buttons->append(tryAgain_);
  column->append(*buttons);
  notice_.append(*column);
}

// Keyboard focus goes round: the page, then our own controls in the order tabStops() gives,
// then the page again. The toolkit would order them by where they lie on screen, and on leaving
// the page it would first stop on a hidden text helper the engine keeps inside the view.
std::vector<Gtk::Widget*> WebPage::tabStops() {
  std::vector<Gtk::Widget*> stops;
  std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
    if (!w.get_mapped() || !w.is_sensitive()) return;
    if (w.get_focusable() && w.get_can_focus()) {
      stops.push_back(&w);
      return;
    }
    for (Gtk::Widget* c = w.get_first_child(); c != nullptr; c = c->get_next_sibling()) collect(*c);
  };
  // The failed-load notice stands in for the page; the bar; each download notice, its buttons
  // in the order they show; the find bar while open.
  collect(notice_);
  if (navbar_) collect(navbar_->widget());
  collect(downloads_->widget());
  collect(findBar_->widget());
  return stops;
}

bool WebPage::moveFocus(Gtk::DirectionType direction) {
  const bool backward = direction == Gtk::DirectionType::TAB_BACKWARD;
  if (!backward && direction != Gtk::DirectionType::TAB_FORWARD) return false;
  auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_root());
  Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
  if (focus == nullptr) return false;
  const std::vector<Gtk::Widget*> stops = tabStops();
  Gtk::Widget& view = webView_->widget();
  Gtk::Widget* next = nullptr;
  if (focus == &view || focus->is_ancestor(view)) {
    // The page has run out of elements in this direction.
    tabThatLeftPage_ = pageTabTime_;
    if (stops.empty()) return enterPage(backward);
    next = backward ? stops.back() : stops.front();
  } else {
    const auto at = std::find_if(stops.begin(), stops.end(), [focus](Gtk::Widget* w) {
      return focus == w || focus->is_ancestor(*w);
    });
    if (at == stops.end()) return false;
    const bool last = backward ? at == stops.begin() : at + 1 == stops.end();
    if (!last) {
      next = backward ? *(at - 1) : *(at + 1);
    } else if (notice_.get_visible()) {
      // The failed-load notice covers the page: round again without it.
      next = backward ? stops.back() : stops.front();
    } else {
      return enterPage(backward);
    }
  }
  if (!next->grab_focus()) return false;
  window->set_focus_visible(true);
  return true;
}

// Tab into the page goes to its first element (Shift+Tab to its last), as in a browser; the
// engine would give back the element the page last had.
bool WebPage::enterPage(bool backward) {
  Gtk::Widget& view = webView_->widget();
  if (!view.grab_focus()) return false;
  // Runs in a world of its own: the page sees only focus.
  webView_->controller()->evaluateIsolatedJavascript(
      std::string(kFocusEdgeScript) + "(" + (backward ? "true" : "false") + ")", "tavrin-focus",
      [](Result<std::optional<std::string>>) {});
  return true;
}

bool WebPage::onKey(guint keyval, Gdk::ModifierType state) {
  const auto held = [state](Gdk::ModifierType mask) {
    return (state & mask) != Gdk::ModifierType(0);
  };
  if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab) {
    // A Tab the page did not use comes back once more, the same event, some time after the
    // engine has moved the focus out of the page for it: taken again, it would skip a control
    // (or, come late, leave the page again).
    const guint32 time = keys_->get_current_event_time();
    if (time != 0 && time == tabThatLeftPage_) return true;
    auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_root());
    Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
    Gtk::Widget& view = webView_->widget();
    if (focus != nullptr && (focus == &view || focus->is_ancestor(view))) pageTabTime_ = time;
    return false;
  }
  const PageCommand command = pageCommandFor(KeyChord{
      pageKey(keyval), held(Gdk::ModifierType::CONTROL_MASK), held(Gdk::ModifierType::ALT_MASK),
      held(Gdk::ModifierType::SHIFT_MASK), held(Gdk::ModifierType::SUPER_MASK)});
  if (command == PageCommand::None) return false;
  run(command);
  return true;
}

void WebPage::run(PageCommand command) {
  const WebViewControllerPtr controller = webView_->controller();
  switch (command) {
    case PageCommand::None:
      break;
    case PageCommand::Reload:
      state_->reload();
      break;
    case PageCommand::ReloadBypassingCache:
      state_->reload(true);
      break;
    case PageCommand::Back:
      // Through the bar when there is one, so that it follows at once.
      navbar_ ? navbar_->back() : controller->goBack();
      break;
    case PageCommand::Forward:
      controller->goForward();
      break;
    case PageCommand::Home:
      navbar_ ? navbar_->home() : controller->loadUrl(deps_.services.config.homeUrl);
      break;
    case PageCommand::ZoomIn:
      setZoom(zoomIn(zoom()));
      break;
    case PageCommand::ZoomOut:
      setZoom(zoomOut(zoom()));
      break;
    case PageCommand::ZoomReset:
      setZoom(1.0);
      break;
    case PageCommand::Find:
      findBar_->open();
      break;
    case PageCommand::Print:
      controller->print();
      break;
    case PageCommand::CloseWindow:
      closeWindow();
      break;
  }
}

double WebPage::zoom() const {
  return webView_->controller()->zoomLevel();
}

// Applies the level, keeps it for the next start and shows it for a moment.
void WebPage::setZoom(double level) {
  level = sanitizeZoom(level);
  webView_->controller()->setZoomLevel(level);
  viewState_.saveZoom(level);
  zoomLabel_.set_text(zoomLabel(level));
  announce(zoomLabel_, "Zoom " + zoomLabel(level));
  // Below the find bar while that is open.
  zoomLabel_.set_margin_top(findBar_->isOpen() ? 56 : 0);
  zoomLabel_.set_visible(true);
  zoomLabelTimeout_.disconnect();
  zoomLabelTimeout_ = Glib::signal_timeout().connect(
      [this] {
        zoomLabel_.set_visible(false);
        return false;
      },
      1500);
}

void WebPage::closeWindow() {
  if (auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_root())) window->close();
}

void WebPage::render() {
  const WebPageState::Fields& f = state_->fields();
  const bool offlineShown = f.showConnectionBanner && !f.isOnline;
  // Told once each time it comes: the red layer says nothing a reader would otherwise hear.
  if (offlineShown && !banner_.get_visible()) announce(banner_, "You are offline");
  banner_.set_visible(offlineShown);
  // The red layer lies beneath the page and shows wherever the page paints nothing.
  webView_->setSeeThrough(offlineShown);

  const std::optional<PageNotice> notice = state_->notice();
  const bool noticeShown = notice.has_value();
  if (noticeShown) {
    noticeTitle_.set_text(notice->words.title);
    noticeText_.set_text(notice->words.message);
    tryAgain_.set_label(notice->action);
    wait_.set_visible(notice->offersWait);
    setAccessibleLabel(notice_, notice->words.title);
  }
  if (noticeShown != notice_.get_visible()) {
    notice_.set_visible(noticeShown);
    if (noticeShown) tryAgain_.grab_focus();
  }

  progressBar_.set_visible(f.progress < 1.0);
  progressBar_.set_fraction(std::clamp(f.progress, 0.0, 1.0));

  const std::string position = f.barPosition.value_or("");
  if (!navbar_ && (position == "top" || position == "bottom" || position == "right")) {
    navbar_ =
        std::make_unique<NavbarCustom>(deps_.services.config, deps_.services.navigator, position);
    Gtk::Widget& bar = navbar_->widget();
    bar.set_halign(position == "right" ? Gtk::Align::END : Gtk::Align::CENTER);
    bar.set_valign(position == "bottom" ? Gtk::Align::END : Gtk::Align::START);
    overlay_.add_overlay(bar);
    // Keep the progress bar the topmost layer.
    progressBar_.insert_after(overlay_, bar);
  }
  if (navbar_) navbar_->describe(f.webViewController);
}

bool WebPage::placeChild(Gtk::Widget* child, Gdk::Rectangle& where) {
  if (!navbar_ || child != &navbar_->widget() || state_->fields().barPosition != "right") {
    return false;
  }
  int minWidth = 0, width = 0, minHeight = 0, height = 0, ignored = 0;
  child->measure(Gtk::Orientation::HORIZONTAL, -1, minWidth, width, ignored, ignored);
  child->measure(Gtk::Orientation::VERTICAL, width, minHeight, height, ignored, ignored);
  const int room = overlay_.get_height() - height;
  where = Gdk::Rectangle(overlay_.get_width() - width,
                         static_cast<int>(std::lround(kRightBarPlace * room)), width, height);
  return true;
}

}  // namespace tavrin
