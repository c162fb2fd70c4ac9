// Box names are lowered the same whatever the desktop's language: as GLib lowers them in a
// neutral locale, also where GLib itself would lower them another way.
#include <glib.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "core/text.h"

namespace tavrin {
namespace {

const std::vector<std::string> kNames = {
    "setting",
    "SETTING",
    "Browser",
    "ISTANBUL",
    "\xC4\xB0stanbul" /* İstanbul */,
    "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\xCE\xA3" /* ΣΟΦΙΑΣ */,
    "\xCE\xA3 \xCE\xA3" /* Σ Σ */,
    "\xC7\x85" /* ǅ */,
    "\xC3\x8C\xC3\x8D\xC4\xA8" /* ÌÍĨ */,
    "I\xCC\x80" /* I and a combining grave */,
    "\xE1\xBA\x9E" /* ẞ */,
    "\xE2\x85\xA0" /* Ⅰ, a Roman numeral */,
    "Zo\xC3\xAB-\xE6\x9D\xB1\xE4\xBA\xAC",
};

std::string neutralGLib(const std::string& s) {
  gchar* lower = g_utf8_strdown(s.c_str(), static_cast<gssize>(s.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

TEST(UnicodeLower, IsGLibsNeutralLowerCaseInEveryLocale) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  std::vector<std::string> expected;
  for (const std::string& name : kNames) {
    expected.push_back(neutralGLib(name));
    EXPECT_EQ(unicodeLower(name), expected.back()) << name;
  }
  int tried = 0;
  for (const char* locale : {"tr_TR.UTF-8", "az_AZ.UTF-8", "lt_LT.UTF-8", "de_DE.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    ++tried;
    for (size_t i = 0; i < kNames.size(); ++i) {
      EXPECT_EQ(unicodeLower(kNames[i]), expected[i]) << kNames[i] << " in " << locale;
    }
  }
  std::setlocale(LC_ALL, before.c_str());
  if (tried == 0) GTEST_SKIP() << "none of the locales to try is installed";
}

TEST(UnicodeLower, TextThatIsNotUtf8IsLoweredInAsciiOnly) {
  EXPECT_EQ(unicodeLower("AB\xFF"
                         "C"),
            "ab\xFF"
            "c");
}

}  // namespace
}  // namespace tavrin
