// Unicode lower case on Windows gives what GLib gives on Linux, so that a box name names the
// same file on both; and the log's warnings reach standard error.
#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/text.h"

namespace tavrin {
namespace {

TEST(WindowsUnicodeLower, MatchesGLibsLowerCase) {
  // Expected: g_utf8_strdown in the C locale (GLib 2.74).
  const struct {
    const char* text;
    const char* lower;
  } cases[] = {
      {"BROWSER", "browser"},
      {"ÄÖÜ ÅNGSTRÖM École", "äöü ångström école"},
      {"ŁÓDŹ", "łódź"},
      {"ДОКУМЕНТЫ", "документы"},
      {"ΑΘΗΝΑ", "αθηνα"},
      {"ＡＢＣ", "ａｂｃ"},  // full width
      {"𐐀", "𐐨"},            // beyond the BMP: a surrogate pair in UTF-16
      {"Ꭰ", "ꭰ"},
      // Where the invariant locale's tables and GLib part ways.
      {"Σ", "ς"},
      {"ΣΑ", "σα"},
      {"ΟΔΟΣ.", "οδος."},
      {"ΑΣ ΒΣ", "ας βς"},
      {"Σ𐐀", "σ𐐨"},
      {"İstanbul", "i\xCC\x87stanbul"},
      {"ẞ", "ß"},
      {"ǅ Ǳ Setting-Ǆ", "ǆ ǳ setting-ǆ"},
      {"ᾈ", "ᾀ"},
      {"Ⅻ ⓐⒶ", "Ⅻ ⓐⒶ"},  // letter numbers and symbols stay
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicodeLower(c.text), c.lower);
  }
}

TEST(WindowsUnicodeLower, InvalidUtf8IsLoweredInAsciiOnly) {
  EXPECT_EQ(unicodeLower("AB\xFF\xC3"), "ab\xFF\xC3");
  EXPECT_EQ(unicodeLower("Ä\xED\xA0\x80Z"), "Ä\xED\xA0\x80z");  // an encoded surrogate
}

TEST(WindowsLog, WarningsGoToStandardErrorAndDebugMessagesDoNot) {
  ::testing::internal::CaptureStderr();
  logWarning("box \"setting\" was cut at offset 12");
  logDebug("quiet");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tavrin-WARNING: box \"setting\" was cut at offset 12\n");
}

}  // namespace
}  // namespace tavrin
