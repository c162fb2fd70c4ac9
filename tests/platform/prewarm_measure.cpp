// Measures what WebEngine::prewarm() saves: the time from creating the first web view to the
// end of loading a loopback page, in a fresh process, with or without a prewarm one second
// before (as the intro screen gives). Prints one figure in milliseconds.
//
//   prewarm_measure [--prewarm]      (needs a display; run several times and compare medians)
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/gtk/webkit_web_view.h"
#include "support/test_site.h"
#include "support/wait.h"

using namespace std::chrono;

int main(int argc, char** argv) {
  const bool prewarm = argc > 1 && std::strcmp(argv[1], "--prewarm") == 0;
  gtk_init();
  tavrin::WebEngine engine(tavrin::WebEngine::Storage::Ephemeral);
  tavrin::testing::TestSite site;
  site.trustIn(engine);
  site.setPage("/", {200, "text/html", "<!doctype html><title>t</title><p>Hello</p>", {}});

  // The window is on screen before the page, as the intro screen is.
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_present(GTK_WINDOW(window));
  if (prewarm) engine.prewarm();
  bool paused = false;
  g_timeout_add_once(
      1000, [](gpointer flag) { *static_cast<bool*>(flag) = true; }, &paused);
  if (!tavrin::testing::waitUntil([&] { return paused; }, seconds(5), "the intro second")) {
    return 1;
  }

  bool stopped = false;
  tavrin::WebViewHandlers handlers;
  handlers.onLoadStop = [&](auto, auto) { stopped = true; };
  const auto start = steady_clock::now();
  tavrin::WebKitWebViewAdapter view(engine, site.url("/"), handlers);
  gtk_window_set_child(GTK_WINDOW(window), view.widget().gobj());
  auto finished = tavrin::testing::waitUntil([&] { return stopped; }, seconds(30), "load stop");
  const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
  if (!finished) {
    std::fprintf(stderr, "%s\n", finished.message());
    return 1;
  }
  std::printf("%s %lld\n", prewarm ? "prewarm" : "cold", static_cast<long long>(elapsed));
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}
