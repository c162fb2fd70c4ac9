#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace tavrin::testing {

// Collects the debug lines of the application's log domain while it lives.
class DebugLines {
 public:
  DebugLines() {
    id_ = g_log_set_handler(
        "Tavrin", G_LOG_LEVEL_DEBUG,
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
          static_cast<DebugLines*>(self)->lines.emplace_back(message);
        },
        this);
  }
  ~DebugLines() { g_log_remove_handler("Tavrin", id_); }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;

  std::vector<std::string> lines;

 private:
  guint id_ = 0;
};

}  // namespace tavrin::testing
