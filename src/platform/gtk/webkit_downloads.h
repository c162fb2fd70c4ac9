#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <list>
#include <memory>
#include <utility>

#include "core/downloads.h"

namespace tavrin {

// The downloads of one WebKit network session as plain downloads: each "download-started" goes
// to the newest listener as a Download that answers the engine's "decide-destination" itself
// (the engine's own place is never used), reports progress, and ends in exactly one of failed
// and finished. A download that starts while nobody listens is cancelled, since nobody would
// say where it goes.
class WebKitDownloads final : public DownloadSource {
 public:
  explicit WebKitDownloads(WebKitNetworkSession* session);
  ~WebKitDownloads() override;
  WebKitDownloads(const WebKitDownloads&) = delete;
  WebKitDownloads& operator=(const WebKitDownloads&) = delete;

  std::unique_ptr<Listening> listen(Listener listener) override;

  // Oldest first, each with the number its handle removes it by.
  using Listeners = std::list<std::pair<std::uint64_t, Listener>>;

 private:
  static void onStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self);

  WebKitNetworkSession* session_;  // a reference of ours
  gulong started_ = 0;
  std::uint64_t nextListener_ = 1;
  // Shared with the handles, which may outlive this.
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace tavrin
