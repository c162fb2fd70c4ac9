#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "core/downloads.h"

// The SDK's interface, declared by its header; only a pointer is named here.
struct ICoreWebView2;

namespace tavrin::webview2 {

// The downloads of the engine's web views as plain downloads. Each DownloadStarting goes to the
// newest listener as a Download; the engine's own download UI is hidden for every one, and the
// event is held open (its deferral) until the listener says where the file goes: the engine
// writes exactly there, and replaces whatever is there, so the listener names a path where
// nothing is yet. A download that starts while nobody listens is cancelled, since nobody would
// say where it goes.
//
// Lives and dies on the thread the web views were made on.
class WebView2Downloads final : public DownloadSource {
 public:
  WebView2Downloads() = default;
  WebView2Downloads(const WebView2Downloads&) = delete;
  WebView2Downloads& operator=(const WebView2Downloads&) = delete;

  std::unique_ptr<Listening> listen(Listener listener) override;

  // While alive, the view's downloads come here.
  class Watch {
   public:
    virtual ~Watch() = default;
  };
  // Nullptr for an engine without downloads events (a runtime older than 1.0.902), which then
  // shows its own download UI.
  std::unique_ptr<Watch> watch(ICoreWebView2* view);

  // Oldest first, each with the number its handle removes it by.
  using Listeners = std::list<std::pair<std::uint64_t, Listener>>;

 private:
  std::uint64_t nextListener_ = 1;
  // Shared with the handles and the views' handlers, which may outlive this.
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

// The name the site suggested, from the path the engine would have used. The engine numbers
// that path itself ("report (1).pdf") when its folder already holds the name; such a number is
// taken off again when the file without it is there, since the numbering is decided afresh
// where the file really goes.
std::string suggestedDownloadName(const std::wstring& enginePath);

}  // namespace tavrin::webview2
