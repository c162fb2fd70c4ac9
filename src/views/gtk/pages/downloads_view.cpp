#include "views/gtk/pages/downloads_view.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/look.h"
#include "platform/gtk/gtk_accessible.h"
#include "platform/gtk/gtk_css.h"

namespace tavrin {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kDimWhite = 0xCCFFFFFF;
constexpr uint32_t kButtonFill = 0x26FFFFFF;
constexpr uint32_t kTrough = 0x40FFFFFF;

// A card in the brand colour with white Lato text: readable over any page beneath it.
std::string css() {
  const TextStyle& text = App::whiteFontStyle3();
  return ".tavrin-download { background-color: " + cssColor(brandColor) +
         "; border-radius: 15px; padding: 12px 16px;"
         " box-shadow: 0 3px 5px -1px rgba(0, 0, 0, 0.2), 0 6px 10px 0 rgba(0, 0, 0, 0.14); }\n"
         ".tavrin-download label { " +
         cssFont(text) +
         " }\n"
         ".tavrin-download label.tavrin-download-name { font-weight: 700; }\n"
         ".tavrin-download label.tavrin-download-status { " +
         cssFontSize(text.size - 2) + " color: " + cssColor(kDimWhite) +
         "; }\n"
         ".tavrin-download button { background: " +
         cssColor(kButtonFill) +
         "; border: none; border-radius: 4px; box-shadow: none; padding: 4px 12px;"
         " min-height: 0; color: " +
         cssColor(kWhite) +
         "; }\n"
         ".tavrin-download button label { font-weight: 700; }\n"
         ".tavrin-download button.tavrin-download-dismiss { background: none; padding: 2px; }\n"
         // Under an alert only its scrim darkens the notices.
         ".tavrin-download button:disabled, .tavrin-download button:disabled image {"
         " -gtk-icon-filter: none; }\n"
         ".tavrin-download button:focus-visible { outline: 2px solid " +
         cssColor(kWhite) +
         "; outline-offset: 1px; }\n"
         "progressbar.tavrin-download-progress > trough,"
         " progressbar.tavrin-download-progress > trough > progress {"
         " min-height: 4px; min-width: 0; margin: 0; padding: 0; border: none; border-radius: 2px; "
         "box-shadow: none;"
         " background-image: none; }\n"
         "progressbar.tavrin-download-progress > trough { background-color: " +
         cssColor(kTrough) +
         "; }\n"
         "progressbar.tavrin-download-progress > trough > progress { background-color: " +
         cssColor(kWhite) + "; }\n";
}

}  // namespace

DownloadsView::DownloadsView(Deps deps)
    : folder_(std::move(deps.folder)),
      fileManager_(std::move(deps.fileManager)),
      panel_(Gtk::Orientation::VERTICAL, 8) {
  ensureDisplayCss("downloads", css);
  panel_.add_css_class("tavrin-downloads");
  // F6 reaches the notices from the page (see GtkNavigator).
  panel_.add_css_class("tavrin-landmark");
  setAccessibleLabel(panel_, "Downloads");
  panel_.set_halign(Gtk::Align::START);
  panel_.set_valign(Gtk::Align::END);
  panel_.set_margin(10);
  panel_.set_size_request(340, -1);
  panel_.set_visible(false);
  state_ = std::make_unique<DownloadsState>(
      DownloadsState::Deps{deps.downloads, *folder_, *fileManager_, deps.launcher, deps.loop},
      [this] { render(); });
}

DownloadsView::~DownloadsView() {
  state_.reset();
}

DownloadsView::Card& DownloadsView::addCard(std::uint64_t id) {
  auto card = std::make_unique<Card>();
  Card& c = *card;
  // A group readers enter by its name (set as it renders); the role is fixed before realizing.
  setAccessibleRole(c.box, GTK_ACCESSIBLE_ROLE_GROUP);
  c.box.add_css_class("tavrin-download");
  c.title.add_css_class("tavrin-download-name");
  c.title.set_halign(Gtk::Align::START);
  c.title.set_hexpand(true);
  c.title.set_xalign(0);
  c.title.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  c.title.set_max_width_chars(32);
  c.dismiss.set_icon_name("window-close-symbolic");
  c.dismiss.add_css_class("tavrin-download-dismiss");
  c.dismiss.set_tooltip_text("Dismiss");
  setAccessibleLabel(c.dismiss, "Dismiss");
  c.dismiss.set_valign(Gtk::Align::START);
  c.header.append(c.title);
  c.header.append(c.dismiss);
  c.status.add_css_class("tavrin-download-status");
  c.status.set_halign(Gtk::Align::START);
  c.status.set_xalign(0);
  c.status.set_wrap(true);
  c.status.set_max_width_chars(40);
  c.bar.add_css_class("tavrin-download-progress");
  c.actions.append(c.open);
  c.actions.append(c.show);
  c.actions.append(c.cancel);
  c.box.append(c.header);
  c.box.append(c.status);
  c.box.append(c.bar);
  c.box.append(c.actions);

  c.open.signal_clicked().connect([this, id] { state_->open(id); });
  c.show.signal_clicked().connect([this, id] { state_->showInFolder(id); });
  c.dismiss.signal_clicked().connect([this, id] { state_->dismiss(id); });
  c.cancel.signal_clicked().connect([this, id] { state_->cancel(id); });

  // New notices come last, as they do in the state.
  panel_.append(c.box);
  return *cards_.emplace(id, std::move(card)).first->second;
}

void DownloadsView::render() {
  const std::vector<DownloadsState::Notice> notices = state_->notices();
  for (auto it = cards_.begin(); it != cards_.end();) {
    const bool kept = std::any_of(notices.begin(), notices.end(),
                                  [&](const auto& n) { return n.id == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    panel_.remove(it->second->box);
    it = cards_.erase(it);
  }
  for (const DownloadsState::Notice& n : notices) {
    auto found = cards_.find(n.id);
    Card& c = found != cards_.end() ? *found->second : addCard(n.id);
    c.title.set_text(n.title);
    c.status.set_text(n.status);
    c.bar.set_visible(n.progress.has_value());
    if (n.progress) c.bar.set_fraction(*n.progress);
    c.cancel.set_visible(n.canCancel);
    c.open.set_visible(n.canOpen);
    c.show.set_visible(n.canShowInFolder);
    c.dismiss.set_visible(n.canDismiss);
    c.actions.set_visible(n.canCancel || n.canOpen || n.canShowInFolder);
    if (n.accessibleName != c.named) {
      c.named = n.accessibleName;
      setAccessibleLabel(c.box, c.named);
    }
  }
  panel_.set_visible(!notices.empty());
  // Told once the notices show: a new one, and how one ended.
  for (const DownloadsState::Notice& n : notices) {
    Card& c = *cards_.at(n.id);
    if (DownloadsState::announces(c.phase, n)) announce(panel_, n.accessibleName);
    c.phase = n.phase;
  }
}

}  // namespace tavrin
