// The platform's half of core/text.h and core/log.h on Linux: GLib's Unicode tables and log.
#define G_LOG_DOMAIN "Tavrin"

#include <glib.h>

#include <string>

#include "core/log.h"
#include "core/text.h"

namespace tavrin {

std::string unicodeLower(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return asciiLower(text);
  }
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string result(lower);
  g_free(lower);
  return result;
}

void logDebug(std::string_view message) {
  g_debug("%.*s", static_cast<int>(message.size()), message.data());
}

void logWarning(std::string_view message) {
  g_warning("%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace tavrin
