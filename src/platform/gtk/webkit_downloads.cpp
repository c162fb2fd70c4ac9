#include "platform/gtk/webkit_downloads.h"

#include <string>
#include <vector>

namespace tavrin {
namespace {

DownloadFailure kindOf(const GError* error) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return DownloadFailure::CancelledByPerson;
  }
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
    return DownloadFailure::DestinationNotWritable;
  }
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK) ||
      (error != nullptr && error->domain == WEBKIT_NETWORK_ERROR)) {
    return DownloadFailure::Network;
  }
  return DownloadFailure::Other;
}

// One WebKitDownload, held by a reference of ours.
class WebKitDownloadAdapter final : public Download {
 public:
  explicit WebKitDownloadAdapter(WebKitDownload* download)
      : download_(WEBKIT_DOWNLOAD(g_object_ref(download))) {
    handlers_ = {
        g_signal_connect(download_, "decide-destination", G_CALLBACK(onDecideDestination), this),
        g_signal_connect(download_, "notify::estimated-progress", G_CALLBACK(onProgress), this),
        g_signal_connect(download_, "failed", G_CALLBACK(onFailed), this),
        g_signal_connect(download_, "finished", G_CALLBACK(onFinished), this),
    };
  }
  ~WebKitDownloadAdapter() override {
    for (gulong h : handlers_) g_signal_handler_disconnect(download_, h);
    g_object_unref(download_);
  }
  WebKitDownloadAdapter(const WebKitDownloadAdapter&) = delete;
  WebKitDownloadAdapter& operator=(const WebKitDownloadAdapter&) = delete;

  void setEvents(DownloadEvents events) override { events_ = std::move(events); }

  void setDestination(const std::string& path) override {
    // The destination is a new file; the engine must never replace anything.
    webkit_download_set_allow_overwrite(download_, FALSE);
    webkit_download_set_destination(download_, path.c_str());
  }

  void cancel() override { webkit_download_cancel(download_); }

  std::uint64_t receivedBytes() const override {
    return webkit_download_get_received_data_length(download_);
  }
  std::uint64_t totalBytes() const override {
    WebKitURIResponse* response = webkit_download_get_response(download_);
    return response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  }
  double progress() const override { return webkit_download_get_estimated_progress(download_); }

 private:
  // Each report is called through a copy: a listener may replace the events meanwhile.
  static gboolean onDecideDestination(WebKitDownload*, const char* suggested, gpointer self) {
    auto f = static_cast<WebKitDownloadAdapter*>(self)->events_.destinationAsked;
    if (f) f(suggested != nullptr ? suggested : "");
    return TRUE;  // decided here: the engine's own place is never used
  }
  static void onProgress(WebKitDownload*, GParamSpec*, gpointer self) {
    auto f = static_cast<WebKitDownloadAdapter*>(self)->events_.progressed;
    if (f) f();
  }
  static void onFailed(WebKitDownload*, GError* error, gpointer self) {
    auto* me = static_cast<WebKitDownloadAdapter*>(self);
    me->failed_ = true;
    auto f = me->events_.failed;
    if (f) f(kindOf(error), error != nullptr && error->message != nullptr ? error->message : "");
  }
  static void onFinished(WebKitDownload*, gpointer self) {
    auto* me = static_cast<WebKitDownloadAdapter*>(self);
    // The engine says "finished" after "failed" too.
    if (me->failed_) return;
    auto f = me->events_.finished;
    if (f) f();
  }

  WebKitDownload* download_;
  std::vector<gulong> handlers_;
  DownloadEvents events_;
  bool failed_ = false;
};

class ListeningHandle final : public DownloadSource::Listening {
 public:
  ListeningHandle(std::weak_ptr<WebKitDownloads::Listeners> list, std::uint64_t id)
      : list_(std::move(list)), id_(id) {}
  ~ListeningHandle() override {
    if (auto list = list_.lock()) list->remove_if([this](const auto& l) { return l.first == id_; });
  }

 private:
  std::weak_ptr<WebKitDownloads::Listeners> list_;
  std::uint64_t id_;
};

}  // namespace

WebKitDownloads::WebKitDownloads(WebKitNetworkSession* session)
    : session_(WEBKIT_NETWORK_SESSION(g_object_ref(session))) {
  started_ = g_signal_connect(session_, "download-started", G_CALLBACK(onStarted), this);
}

WebKitDownloads::~WebKitDownloads() {
  g_signal_handler_disconnect(session_, started_);
  g_object_unref(session_);
}

std::unique_ptr<DownloadSource::Listening> WebKitDownloads::listen(Listener listener) {
  const std::uint64_t id = nextListener_++;
  listeners_->emplace_back(id, std::move(listener));
  return std::make_unique<ListeningHandle>(listeners_, id);
}

void WebKitDownloads::onStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
  auto* me = static_cast<WebKitDownloads*>(self);
  if (me->listeners_->empty()) {
    webkit_download_cancel(download);
    return;
  }
  Listener listener = me->listeners_->back().second;
  listener(std::make_unique<WebKitDownloadAdapter>(download));
}

}  // namespace tavrin
