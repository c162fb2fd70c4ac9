#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {
class WebEngine;
}

namespace tavrin::testing {

struct TestPage {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
};

// A web site on 127.0.0.1 (random port) served over https with a throw-away certificate that
// only a WebEngine told to trust it accepts. It answers on the default GLib main context, so
// the test must turn that loop (see wait.h). Paths without a page answer 404.
class TestSite {
 public:
  // Listens on `port`, or on a free one when it is 0.
  explicit TestSite(int port = 0);
  ~TestSite();
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  void setPage(const std::string& path, TestPage page);
  // Serves `page` at `path` as a server that goes away midway: announces the whole body's
  // length, sends only its first `sent` bytes, and drops the connection `hold` later.
  void setDroppingPage(const std::string& path, TestPage page, std::size_t sent,
                       std::chrono::milliseconds hold = std::chrono::milliseconds(300));
  // The https address of `path` ("/a.html" -> "https://127.0.0.1:PORT/a.html").
  std::string url(const std::string& path) const;
  // The paths asked for so far, in order, without the query.
  const std::vector<std::string>& requestedPaths() const { return requested_; }
  bool wasRequested(const std::string& path) const;

  // Makes `engine` accept this site's certificate for 127.0.0.1.
  void trustIn(WebEngine& engine) const;
  GTlsCertificate* certificate() const { return certificate_; }
  int port() const { return port_; }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer self);
  struct Drop {
    std::size_t sent;
    std::chrono::milliseconds hold;
  };
  static void dropMidway(SoupServerMessage* msg, const TestPage& page, Drop drop);

  SoupServer* server_ = nullptr;
  GTlsCertificate* certificate_ = nullptr;
  int port_ = 0;
  std::map<std::string, TestPage> pages_;
  std::map<std::string, Drop> dropping_;  // by path
  std::vector<std::string> requested_;
};

}  // namespace tavrin::testing
