#pragma once

#include <gtkmm/box.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/loop.h"
#include "core/result.h"
#include "core/url_launcher.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/linux/download_destination.h"

namespace tavrin {

// Every download of the engine's network session: links to files, a page's own downloads
// (blob: and data: addresses, <a download>) and the context menu's "Download Linked File" all
// arrive here. Each is saved in the downloads folder under a safe name that no file there has
// yet, written beside it first and given that name only once complete; a failed or cancelled
// download leaves nothing behind.
//
// Each download shows as a notice in a small panel: its name and progress, then "Open" and
// "Show in folder", or why it failed. Put widget() in an overlay; it takes room only while it
// shows a notice.
class DownloadsView {
 public:
  struct Deps {
    WebEngine& engine;
    UrlLauncher& launcher;
    Loop& loop;
  };
  // `directory` says where downloads go, asked once for each download.
  explicit DownloadsView(Deps deps,
                         std::function<Result<std::string>()> directory = downloadDirectory);
  ~DownloadsView();
  DownloadsView(const DownloadsView&) = delete;
  DownloadsView& operator=(const DownloadsView&) = delete;

  Gtk::Widget& widget() { return panel_; }

 private:
  enum class Phase { Starting, Running, Done, Failed, Cancelled };
  struct Entry;
  struct Alive {};

  static void onStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self);
  static gboolean onDecideDestination(WebKitDownload*, const char* suggested, gpointer entry);
  static void onProgress(WebKitDownload*, GParamSpec*, gpointer entry);
  static void onFailed(WebKitDownload*, GError* error, gpointer entry);
  static void onFinished(WebKitDownload*, gpointer entry);

  Entry& add(WebKitDownload* download);
  void decide(Entry& e, const std::string& suggested);
  void fail(Entry& e, Phase phase, std::string why);
  void render(Entry& e);
  void showProgress(Entry& e);
  void open(uint64_t id);
  void showInFolder(uint64_t id);
  void fallBackToFolder(uint64_t id);
  void dismiss(uint64_t id);
  void tellAfterAction(uint64_t id, const std::string& what, Result<bool> r);
  Entry* find(uint64_t id);
  void release(Entry& e);
  static void ensureStyle();

  Deps deps_;
  std::function<Result<std::string>()> directory_;
  Gtk::Box panel_;
  gulong started_ = 0;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::unique_ptr<Entry>> entries_;
  std::set<std::string> swept_;  // folders already cleared of an earlier run's leftovers
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace tavrin
