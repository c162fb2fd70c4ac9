#include "pages/downloads_view.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "core/look.h"
#include "pages/download_rules.h"
#include "platform/gtk/gtk_css.h"

namespace tavrin {
namespace {

// At most this many notices at once; the oldest finished ones make room.
constexpr std::size_t kMaxNotices = 3;
constexpr std::chrono::microseconds kProgressInterval{200'000};
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kDimWhite = 0xCCFFFFFF;
constexpr uint32_t kButtonFill = 0x26FFFFFF;
constexpr uint32_t kTrough = 0x40FFFFFF;

std::string px(double size) {
  return std::to_string(static_cast<int>(std::lround(size))) + "px";
}

// A card in the brand colour with white Lato text: readable over any page beneath it.
std::string css() {
  const TextStyle& text = App::whiteFontStyle3();
  return ".tavrin-download { background-color: " + cssColor(brandColor) +
         "; border-radius: 15px; padding: 12px 16px;"
         " box-shadow: 0 3px 5px -1px rgba(0, 0, 0, 0.2), 0 6px 10px 0 rgba(0, 0, 0, 0.14); }\n"
         ".tavrin-download label { font-family: \"" +
         text.family + "\"; font-weight: " + std::to_string(text.weight) +
         "; font-size: " + px(text.size) + "; color: " + cssColor(text.argb) +
         "; }\n"
         ".tavrin-download label.tavrin-download-name { font-weight: 700; }\n"
         ".tavrin-download label.tavrin-download-status { font-size: " +
         px(text.size - 2) + "; color: " + cssColor(kDimWhite) +
         "; }\n"
         ".tavrin-download button { background: " +
         cssColor(kButtonFill) +
         "; border: none; border-radius: 4px; box-shadow: none; padding: 4px 12px;"
         " min-height: 0; color: " +
         cssColor(kWhite) +
         "; }\n"
         ".tavrin-download button label { font-weight: 700; }\n"
         ".tavrin-download button.tavrin-download-dismiss { background: none; padding: 2px; }\n"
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

std::string formatSize(guint64 bytes) {
  g_autofree char* s = g_format_size(bytes);
  return s;
}

std::string whyFailed(const GError* error) {
  const std::string message = error != nullptr && error->message != nullptr ? error->message : "";
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
    return "Not saved: the file could not be written (" + message + ")";
  }
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK) ||
      (error != nullptr && error->domain == WEBKIT_NETWORK_ERROR)) {
    return "Not saved: the connection was lost before the file was complete (" + message + ")";
  }
  return "Not saved: " + (message.empty() ? std::string("the download failed") : message);
}

void setAccessibleLabel(Gtk::Widget& w, const std::string& text) {
  Glib::Value<Glib::ustring> v;
  v.init(Glib::Value<Glib::ustring>::value_type());
  v.set(text);
  w.update_property(Gtk::Accessible::Property::LABEL, v);
}

std::string fileUri(const std::string& path) {
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri != nullptr ? uri : "";
}

}  // namespace

struct DownloadsView::Entry {
  DownloadsView* owner = nullptr;
  uint64_t id = 0;
  WebKitDownload* download = nullptr;  // a reference of ours
  std::vector<gulong> handlers;
  std::optional<PosixDownloadReservation> reservation;
  Phase phase = Phase::Starting;
  std::string name;
  std::string path;
  std::string status = "Starting…";
  std::optional<Phase> named;  // the phase the notice's accessible name tells
  gint64 shownAt = 0;          // when progress was last drawn (monotonic, µs)
  bool progressPending = false;
  bool ended = false;  // the engine has said "failed" or "finished"

  Gtk::Box box{Gtk::Orientation::VERTICAL, 6};
  Gtk::Box header{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Label title;
  Gtk::Button dismiss;
  Gtk::Label statusLabel;
  Gtk::ProgressBar bar;
  Gtk::Box actions{Gtk::Orientation::HORIZONTAL, 8};
  Gtk::Button open{"Open"};
  Gtk::Button show{"Show in folder"};
  Gtk::Button cancel{"Cancel"};
};

void DownloadsView::ensureStyle() {
  static bool done = false;
  if (!done) done = addDisplayCss(css());
}

DownloadsView::DownloadsView(Deps deps, std::function<Result<std::string>()> directory)
    : deps_(deps), directory_(std::move(directory)), panel_(Gtk::Orientation::VERTICAL, 8) {
  ensureStyle();
  panel_.add_css_class("tavrin-downloads");
  panel_.set_halign(Gtk::Align::START);
  panel_.set_valign(Gtk::Align::END);
  panel_.set_margin(10);
  panel_.set_size_request(340, -1);
  panel_.set_visible(false);
  started_ =
      g_signal_connect(deps_.engine.session(), "download-started", G_CALLBACK(onStarted), this);
}

DownloadsView::~DownloadsView() {
  g_signal_handler_disconnect(deps_.engine.session(), started_);
  for (auto& [id, e] : entries_) release(*e);
  entries_.clear();
}

void DownloadsView::onStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
  auto* view = static_cast<DownloadsView*>(self);
  Entry& e = view->add(download);
  e.handlers.push_back(
      g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), &e));
  e.handlers.push_back(
      g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(onProgress), &e));
  e.handlers.push_back(g_signal_connect(download, "failed", G_CALLBACK(onFailed), &e));
  e.handlers.push_back(g_signal_connect(download, "finished", G_CALLBACK(onFinished), &e));
}

DownloadsView::Entry& DownloadsView::add(WebKitDownload* download) {
  // Make room: the oldest notices of downloads that have ended go first.
  for (auto it = entries_.begin(); entries_.size() >= kMaxNotices && it != entries_.end();) {
    Entry& old = *it->second;
    if (old.phase == Phase::Starting || old.phase == Phase::Running) {
      ++it;
      continue;
    }
    release(old);
    it = entries_.erase(it);
  }

  auto entry = std::make_unique<Entry>();
  Entry& e = *entry;
  e.owner = this;
  e.id = nextId_++;
  e.download = WEBKIT_DOWNLOAD(g_object_ref(download));

  e.box.add_css_class("tavrin-download");
  e.title.add_css_class("tavrin-download-name");
  e.title.set_halign(Gtk::Align::START);
  e.title.set_hexpand(true);
  e.title.set_xalign(0);
  e.title.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  e.title.set_max_width_chars(32);
  e.dismiss.set_icon_name("window-close-symbolic");
  e.dismiss.add_css_class("tavrin-download-dismiss");
  e.dismiss.set_tooltip_text("Dismiss");
  setAccessibleLabel(e.dismiss, "Dismiss");
  e.dismiss.set_valign(Gtk::Align::START);
  e.header.append(e.title);
  e.header.append(e.dismiss);
  e.statusLabel.add_css_class("tavrin-download-status");
  e.statusLabel.set_halign(Gtk::Align::START);
  e.statusLabel.set_xalign(0);
  e.statusLabel.set_wrap(true);
  e.statusLabel.set_max_width_chars(40);
  e.bar.add_css_class("tavrin-download-progress");
  e.actions.append(e.open);
  e.actions.append(e.show);
  e.actions.append(e.cancel);
  e.box.append(e.header);
  e.box.append(e.statusLabel);
  e.box.append(e.bar);
  e.box.append(e.actions);

  const uint64_t id = e.id;
  e.open.signal_clicked().connect([this, id] { open(id); });
  e.show.signal_clicked().connect([this, id] { showInFolder(id); });
  e.dismiss.signal_clicked().connect([this, id] { dismiss(id); });
  e.cancel.signal_clicked().connect([this, id] {
    if (Entry* found = find(id); found != nullptr && !found->ended) {
      webkit_download_cancel(found->download);
    }
  });

  panel_.append(e.box);
  entries_.emplace(id, std::move(entry));
  render(e);
  return e;
}

gboolean DownloadsView::onDecideDestination(WebKitDownload*, const char* suggested,
                                            gpointer entry) {
  auto* e = static_cast<Entry*>(entry);
  e->owner->decide(*e, suggested != nullptr ? suggested : "");
  return TRUE;  // decided here: the engine's own place is never used
}

void DownloadsView::decide(Entry& e, const std::string& suggested) {
  Result<std::string> dir = directory_();
  std::optional<Result<PosixDownloadReservation>> reserved;
  if (dir.ok()) {
    if (swept_.insert(dir.value()).second) PosixDownloadReservation::removeLeftovers(dir.value());
    const std::string safe = safeDownloadName(suggested);
    reserved = PosixDownloadReservation::reserve(
        dir.value(), [safe](int n) { return downloadNameCandidate(safe, n); });
  }
  if (!dir.ok() || !reserved->ok()) {
    e.name = safeDownloadName(suggested);
    fail(e, Phase::Failed, "Not saved: " + (dir.ok() ? reserved->error() : dir.error()).message);
    // Stopped on a later turn: the engine is still inside its question.
    const uint64_t id = e.id;
    deps_.loop.post([this, id, alive = std::weak_ptr<Alive>(alive_)] {
      if (alive.expired()) return;
      if (Entry* found = find(id); found != nullptr && !found->ended) {
        webkit_download_cancel(found->download);
      }
    });
    return;
  }
  e.reservation.emplace(std::move(reserved->value()));
  e.name = e.reservation->name();
  e.phase = Phase::Running;
  e.status = "Downloading…";
  // The work file is new in a folder of our own; the engine must never replace anything.
  webkit_download_set_allow_overwrite(e.download, FALSE);
  webkit_download_set_destination(e.download, e.reservation->workPath().c_str());
  render(e);
}

void DownloadsView::onProgress(WebKitDownload*, GParamSpec*, gpointer entry) {
  auto* e = static_cast<Entry*>(entry);
  e->owner->showProgress(*e);
}

void DownloadsView::showProgress(Entry& e) {
  if (e.phase != Phase::Running) return;
  // A few times a second is enough to watch; the engine reports every piece. What comes
  // between is shown at the end of the interval, so a stalled download shows what it has.
  const gint64 now = g_get_monotonic_time();
  const gint64 wait = e.shownAt + kProgressInterval.count() - now;
  if (wait > 0) {
    if (!e.progressPending) {
      e.progressPending = true;
      const uint64_t id = e.id;
      deps_.loop.delay(std::chrono::milliseconds(wait / 1000 + 1),
                       [this, id, alive = std::weak_ptr<Alive>(alive_)] {
                         if (alive.expired()) return;
                         if (Entry* found = find(id)) {
                           found->progressPending = false;
                           showProgress(*found);
                         }
                       });
    }
    return;
  }
  e.shownAt = now;
  const guint64 received = webkit_download_get_received_data_length(e.download);
  WebKitURIResponse* response = webkit_download_get_response(e.download);
  const guint64 total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  e.status = total > 0 ? formatSize(received) + " of " + formatSize(total) : formatSize(received);
  render(e);
}

void DownloadsView::onFailed(WebKitDownload*, GError* error, gpointer entry) {
  auto* e = static_cast<Entry*>(entry);
  e->ended = true;
  if (e->phase == Phase::Failed || e->phase == Phase::Cancelled) return;
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    e->owner->fail(*e, Phase::Cancelled, "Cancelled");
  } else {
    e->owner->fail(*e, Phase::Failed, whyFailed(error));
  }
}

void DownloadsView::onFinished(WebKitDownload*, gpointer entry) {
  auto* e = static_cast<Entry*>(entry);
  e->ended = true;
  // "finished" follows "failed" too.
  if (e->phase != Phase::Running || !e->reservation) return;
  if (Status s = e->reservation->commit(); !s) {
    e->owner->fail(*e, Phase::Failed, "Not saved: " + s.error().message);
    return;
  }
  e->name = e->reservation->name();
  e->path = e->reservation->finalPath();
  e->reservation.reset();
  e->phase = Phase::Done;
  const guint64 size = webkit_download_get_received_data_length(e->download);
  const std::string folder = e->path.substr(0, std::max<std::size_t>(e->path.rfind('/'), 1));
  g_autofree char* shown = g_filename_display_basename(folder.c_str());
  e->status = std::string("Saved in ") + shown + " · " + formatSize(size);
  e->owner->render(*e);
}

void DownloadsView::fail(Entry& e, Phase phase, std::string why) {
  e.phase = phase;
  e.status = std::move(why);
  // Nothing of a download that did not end well stays behind.
  if (e.reservation) e.reservation->abandon();
  e.reservation.reset();
  render(e);
}

void DownloadsView::render(Entry& e) {
  const bool underWay = e.phase == Phase::Starting || e.phase == Phase::Running;
  e.title.set_text(e.name.empty() ? "Download" : e.name);
  e.statusLabel.set_text(e.status);
  e.bar.set_visible(underWay);
  if (underWay) {
    const double progress = webkit_download_get_estimated_progress(e.download);
    e.bar.set_fraction(std::clamp(progress, 0.0, 1.0));
  }
  e.cancel.set_visible(underWay);
  e.open.set_visible(e.phase == Phase::Done);
  e.show.set_visible(e.phase == Phase::Done);
  e.dismiss.set_visible(!underWay);
  e.actions.set_visible(underWay || e.phase == Phase::Done);
  // Named anew when its state changes, not with every piece of data: each change is an event
  // for screen readers.
  if (e.phase != e.named) {
    e.named = e.phase;
    setAccessibleLabel(e.box,
                       "Download " + (e.name.empty() ? std::string() : e.name + ": ") + e.status);
  }
  panel_.set_visible(!entries_.empty());
}

DownloadsView::Entry* DownloadsView::find(uint64_t id) {
  auto it = entries_.find(id);
  return it != entries_.end() ? it->second.get() : nullptr;
}

void DownloadsView::release(Entry& e) {
  for (gulong h : e.handlers) g_signal_handler_disconnect(e.download, h);
  e.handlers.clear();
  // Nobody is left to finish it: stop it, and the reservation takes its files with it.
  if (e.download != nullptr && !e.ended) webkit_download_cancel(e.download);
  e.reservation.reset();
  if (e.download != nullptr) g_object_unref(e.download);
  e.download = nullptr;
  if (e.box.get_parent() == &panel_) panel_.remove(e.box);
}

void DownloadsView::dismiss(uint64_t id) {
  Entry* e = find(id);
  if (e == nullptr || e->phase == Phase::Starting || e->phase == Phase::Running) return;
  // Off the screen on a later turn: the click that asked is still being delivered.
  deps_.loop.post([this, id, alive = std::weak_ptr<Alive>(alive_)] {
    if (alive.expired()) return;
    if (Entry* found = find(id)) {
      release(*found);
      entries_.erase(id);
      panel_.set_visible(!entries_.empty());
    }
  });
}

void DownloadsView::tellAfterAction(uint64_t id, const std::string& what, Result<bool> r) {
  Entry* e = find(id);
  if (e == nullptr || (r.ok() && r.value())) return;
  e->status =
      r.ok() ? "No application here can " + what : "Could not " + what + ": " + r.error().message;
  render(*e);
}

void DownloadsView::open(uint64_t id) {
  Entry* e = find(id);
  if (e == nullptr || e->phase != Phase::Done) return;
  deps_.launcher.launch(fileUri(e->path), true,
                        [this, id, alive = std::weak_ptr<Alive>(alive_)](Result<bool> r) {
                          if (!alive.expired()) tellAfterAction(id, "open this file", r);
                        });
}

namespace {

// One "Show in folder" request on its way through the session bus.
struct ShowRequest {
  std::function<void(bool shown)> done;
  std::string uri;
};

void onShowItemsReplied(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  request->done(reply != nullptr);
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<ShowRequest*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    std::unique_ptr<ShowRequest> owned(request);
    owned->done(false);
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", request->uri.c_str());
  // The desktop's file manager opens the folder with the file selected.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                         nullptr, onShowItemsReplied, request);
}

}  // namespace

void DownloadsView::showInFolder(uint64_t id) {
  Entry* e = find(id);
  if (e == nullptr || e->phase != Phase::Done) return;
  auto* request = new ShowRequest{[this, id, alive = std::weak_ptr<Alive>(alive_)](bool shown) {
                                    if (!alive.expired() && !shown) fallBackToFolder(id);
                                  },
                                  fileUri(e->path)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, request);
}

void DownloadsView::fallBackToFolder(uint64_t id) {
  Entry* e = find(id);
  if (e == nullptr) return;
  // Without a file manager on the bus: the folder itself, to its default application.
  const std::string folder = e->path.substr(0, e->path.rfind('/') + 1);
  deps_.launcher.launch(fileUri(folder), true,
                        [this, id, alive = std::weak_ptr<Alive>(alive_)](Result<bool> r) {
                          if (!alive.expired()) tellAfterAction(id, "show this folder", r);
                        });
}

}  // namespace tavrin
