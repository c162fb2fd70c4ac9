// The platform's half of core/text.h and core/log.h on Linux: GLib's Unicode tables and log.
#define G_LOG_DOMAIN "Tavrin"

#include <glib.h>

#include <string>

#include "core/log.h"
#include "core/text.h"

namespace tavrin {

// What g_utf8_strdown gives in a neutral locale, in every locale: it lowers I to a dotless i in a
// Turkish or Azeri one and adds dots in a Lithuanian one, and a box name must name the same file
// whatever the desktop's language (and on Windows too).
std::string unicodeLower(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return asciiLower(text);
  }
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = text.data() + text.size();
  char buf[6];
  while (p < end) {
    const gunichar c = g_utf8_get_char(p);
    p = g_utf8_next_char(p);
    if (c == 0x0130) {
      out += "i\xCC\x87";  // capital I with dot above: i and a combining dot above
      continue;
    }
    gunichar lower = g_unichar_tolower(c);
    if (c == 0x03A3) {
      // Capital sigma: the final form unless a letter follows.
      lower = p < end && g_unichar_isalpha(g_utf8_get_char(p)) ? 0x03C3 : 0x03C2;
    }
    out.append(buf, static_cast<size_t>(g_unichar_to_utf8(lower, buf)));
  }
  return out;
}

void logDebug(std::string_view message) {
  g_debug("%.*s", static_cast<int>(message.size()), message.data());
}

void logWarning(std::string_view message) {
  g_warning("%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace tavrin
