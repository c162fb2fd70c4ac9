/*
 * Runs an HTTPS server inside the test process and answers from pages the test registers by path.
 * Every request arrives at handle, which logs the path and looks it up; a page that also has a
 * drop entry goes on to dropMidway, where a timer closes the socket after part of the body. The
 * maps and the log have no lock, so tests must call in from the thread that turns the loop.
 */
#include "support/test_site.h"

#include <algorithm>
#include <stdexcept>

#include "platform/gtk/webkit_web_view.h"

namespace tavrin::testing {

TestSite::TestSite(int port) {
  // certs/ holds a self-signed certificate for IP 127.0.0.1 and its key: throw-away test
  // material, trusted by nothing but the tests' own web engine.
  g_autoptr(GError) error = nullptr;
  certificate_ =
      g_tls_certificate_new_from_files(TAVRIN_TEST_CERT_DIR "/test-site.cert.pem",
                                       TAVRIN_TEST_CERT_DIR "/test-site.key.pem", &error);
  if (certificate_ == nullptr) {
    throw std::runtime_error(std::string("test certificate: ") + error->message);
  }
  server_ = soup_server_new("tls-certificate", certificate_, nullptr);
  // The null path makes handle the default for every path, so pages can be added or replaced after
  // listening has begun. It gets a raw pointer to this object, which therefore must not move.
  soup_server_add_handler(server_, nullptr, handle, this, nullptr);
  if (!soup_server_listen_local(server_, static_cast<guint>(port),
                                static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS |
                                                                     SOUP_SERVER_LISTEN_IPV4_ONLY),
                                &error)) {
    throw std::runtime_error(std::string("test site: ") + error->message);
  }
  // With port 0 the system picks the port, so the real one is read back from the listening
  // address. The list and its URIs belong to the caller.
  GSList* uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TestSite::~TestSite() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
  g_object_unref(certificate_);
}

void TestSite::setPage(const std::string& path, TestPage page) {
  pages_[path] = std::move(page);
}

void TestSite::setDroppingPage(const std::string& path, TestPage page, std::size_t sent,
                               std::chrono::milliseconds hold) {
  pages_[path] = std::move(page);
  // The page goes into both maps because handle looks in pages_ first; a drop entry alone would
  // answer 404.
  dropping_[path] = Drop{sent, hold};
}

std::string TestSite::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

bool TestSite::wasRequested(const std::string& path) const {
  return std::find(requested_.begin(), requested_.end(), path) != requested_.end();
}

void TestSite::trustIn(WebEngine& engine) const {
  engine.allowCertificateForHost(certificate_, "127.0.0.1");
}

void TestSite::handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                      gpointer data) {
  auto* self = static_cast<TestSite*>(data);
  // Logged before the lookup, so wasRequested also holds for paths that got a 404.
  self->requested_.emplace_back(path);
  auto it = self->pages_.find(path);
  if (it == self->pages_.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "not found", 9);
    return;
  }
  const TestPage& page = it->second;
  soup_server_message_set_status(msg, static_cast<guint>(page.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // Keeps the engine from reusing a stored copy, so a reload reaches this handler. The page's own
  // headers come later and may replace this one.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  if (auto drop = self->dropping_.find(path); drop != self->dropping_.end()) {
    dropMidway(msg, page, drop->second);
    return;
  }
  // Copied because setPage may replace the page while the response is still being written.
  soup_server_message_set_response(msg, page.contentType.c_str(), SOUP_MEMORY_COPY,
                                   page.body.data(), page.body.size());
}

void TestSite::dropMidway(SoupServerMessage* msg, const TestPage& page, Drop drop) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(headers, page.contentType.c_str(), nullptr);
  // For a 1000-byte body with sent at 400, the header says 1000 but 400 bytes follow, so the
  // client knows the body is cut short.
  soup_message_headers_set_content_length(headers, static_cast<goffset>(page.body.size()));
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  const std::size_t part = std::min(drop.sent, page.body.size());
  soup_message_body_append(body, SOUP_MEMORY_COPY, page.body.data(), part);
  // The body is never completed: once the part is out, and the client has had `hold` to take
  // it in, the connection goes.
  g_object_set_data(G_OBJECT(msg), "tavrin-hold-ms",
                    GUINT_TO_POINTER(static_cast<guint>(drop.hold.count())));
  g_signal_connect(msg, "wrote-body-data", G_CALLBACK(+[](SoupServerMessage* m, guint, gpointer) {
                     GSocket* socket = soup_server_message_get_socket(m);
                     if (socket == nullptr) return;
                     const guint hold =
                         GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(m), "tavrin-hold-ms"));
                     // The timer holds its own reference to the socket, released when the source
                     // is removed, since the message may be gone by then.
                     g_timeout_add_full(
                         G_PRIORITY_DEFAULT, hold,
                         [](gpointer s) -> gboolean {
                           g_socket_close(G_SOCKET(s), nullptr);
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(socket), g_object_unref);
                   }),
                   nullptr);
}

}  // namespace tavrin::testing
