#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>

namespace tavrin::testing {

// Turns the default GLib main context until `done` holds or `timeout` has passed. The result
// names what was waited for, so a failing test says so.
inline ::testing::AssertionResult waitUntil(const std::function<bool()>& done,
                                            std::chrono::milliseconds timeout,
                                            std::string_view description) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the loop now and then so that the deadline is seen even when nothing else happens.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "timed out after " << timeout.count() << " ms waiting for " << description;
}

}  // namespace tavrin::testing
