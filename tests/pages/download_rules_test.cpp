/*
 * Checks the two functions that turn a site's suggested file name into the one used.
 * safeDownloadName is tested with a table of exact results, then with long multi-byte names, with
 * repeated application, and with random input judged by brokenNamePromise, which needs no expected
 * value. downloadNameCandidate, which numbers a name, has its own table at the end.
 */
#include "pages/download_rules.h"

#include "download_name_properties.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tavrin {
namespace {

struct NameCase {
  const char* what;
  std::string suggested;
  std::string expected;
};

// GoogleTest finds this by argument type and prints the label instead of the raw bytes of the
// struct.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.what;
}

class SafeDownloadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeDownloadNameTest, MakesOnePlainVisibleName) {
  EXPECT_EQ(safeDownloadName(GetParam().suggested), GetParam().expected) << GetParam().what;
}

// With ".pdf" this makes 304 bytes, which must shrink to 196 + 4 = 200 with the extension kept.
// After "x." the long part is itself the extension, so its end is cut: 2 + 198 = 200.
const std::string k300 = std::string(300, 'a');

// Forbidden characters turn into underscores before leading dots are dropped: "../../.bashrc"
// becomes ".._.._.bashrc" and then "_.._.bashrc". Control and format characters vanish without a
// trace, while each byte of invalid UTF-8 leaves one underscore, so a three-byte surrogate gives
// three. Some literals are split because a hex escape would otherwise swallow a following letter
// such as b or e. The control character case passes its length, 15, since it contains a zero byte
// that would end the string early.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeDownloadNameTest,
    ::testing::Values(
        NameCase{"plain", "README.md", "README.md"},
        NameCase{"spaces and non-ASCII kept", "Übersicht März 2024.pdf", "Übersicht März 2024.pdf"},
        NameCase{"separators", "a/b\\c.txt", "a_b_c.txt"},
        NameCase{"characters Windows forbids", "a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        NameCase{"trailing dots and spaces", "report.pdf. . ", "report.pdf"},
        NameCase{"climbing out", "../../.bashrc", "_.._.bashrc"},
        NameCase{"dot-dot alone", "..", "download"}, NameCase{"dot alone", ".", "download"},
        NameCase{"hidden file", ".bashrc", "bashrc"},
        NameCase{"dots and spaces in front", " . .profile ", "profile"},
        NameCase{"empty", "", "download"}, NameCase{"only spaces", "   ", "download"},
        NameCase{"control characters",
                 std::string("a\tb\nc\rd\x7f"
                             "e\0f.txt",
                             15),
                 "abcdef.txt"},
        NameCase{"C1 control",
                 "a\xc2\x85"
                 "b",
                 "ab"},
        NameCase{"direction override", "invoice\xe2\x80\xaegpj.exe", "invoicegpj.exe"},
        // U+00AD, U+200B, U+2060, U+FEFF, U+E0001, U+E0041: soft hyphen, zero-width space, word
        // joiner, byte order mark, language tag, tag letter.
        NameCase{"format characters",
                 "in\xc2\xad"
                 "vo\xe2\x80\x8b"
                 "i\xe2\x81\xa0"
                 "ce\xef\xbb\xbf"
                 ".pdf\xf3\xa0\x80\x81\xf3\xa0\x81\x81",
                 "invoice.pdf"},
        NameCase{"line and paragraph separators",
                 "a\xe2\x80\xa8"
                 "b\xe2\x80\xa9"
                 "c",
                 "abc"},
        NameCase{"no-break space at the end", "invoice.pdf\xc2\xa0", "invoice.pdf"},
        // U+00A0, U+2003, U+202F, U+3000 inside: plain spaces, so the real extension shows.
        NameCase{"other spaces", "invoice.pdf\xc2\xa0\xe2\x80\x83\xe2\x80\xaf\xe3\x80\x80.sh",
                 "invoice.pdf    .sh"},
        NameCase{"only other spaces", "\xc2\xa0\xe3\x80\x80", "download"},
        NameCase{"device name", "con", "_con"},
        NameCase{"device name with an extension", "con.txt", "_con.txt"},
        NameCase{"device name in capitals, two extensions", "LPT1.tar.gz", "_LPT1.tar.gz"},
        NameCase{"device name before spaces", "Nul .txt", "_Nul .txt"},
        NameCase{"device name left by trimming", "aux\xc2\xa0. ", "_aux"},
        NameCase{"superscript port", "COM\xc2\xb9.log", "_COM\xc2\xb9.log"},
        NameCase{"not a device name", "COM10.txt", "COM10.txt"},
        NameCase{"device name inside", "icon.txt", "icon.txt"},
        NameCase{"invalid UTF-8", "a\xff\xfe.txt", "a__.txt"},
        NameCase{"overlong slash",
                 "a\xc0\xaf"
                 "b",
                 "a__b"},
        NameCase{"surrogate",
                 "a\xed\xa0\x80"
                 "b",
                 "a___b"},
        NameCase{"truncated sequence at end", "ab\xe2\x82", "ab__"},
        NameCase{"long name keeps its extension", k300 + ".pdf", std::string(196, 'a') + ".pdf"},
        NameCase{"long name with a long extension", "x." + k300, "x." + std::string(198, 'a')}));

TEST(SafeDownloadName, CutsLongMultiByteNamesOnCharacterBoundaries) {
  std::string suggested;
  // 300 bytes of signs and 4 of extension are over the limit. In the table above long names end at
  // 200 bytes, which leaves 196 for the stem; that is no multiple of 3, so a cut by bytes alone
  // would split a sign.
  for (int i = 0; i < 100; ++i) suggested += "\xe2\x82\xac";  // €, three bytes each
  suggested += ".txt";
  const std::string safe = safeDownloadName(suggested);
  EXPECT_LE(safe.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(safe.substr(safe.size() - 4), ".txt");
  // Still well-formed: the stem is whole "€"s.
  EXPECT_EQ((safe.size() - 4) % 3, 0u);
  // A name that has been shortened must already fit, so a second pass may not cut it again.
  EXPECT_EQ(safeDownloadName(safe), safe);
}

TEST(SafeDownloadName, IsStable) {
  // In "\x01.a" removing the control character uncovers a leading dot. If dots were trimmed before
  // that, the first pass would give ".a" and the second "a".
  for (const char* s : {"README.md", "../x", "\x01.a", "a\xff", "data.tar.gz"}) {
    const std::string once = safeDownloadName(s);
    EXPECT_EQ(safeDownloadName(once), once) << s;
  }
}

// Random names, weighted towards the characters the rule treats apart, with every promise
// checked.
TEST(SafeDownloadName, KeepsItsPromisesForRandomNames) {
  // The fixed seed makes a failure repeatable from run to run.
  std::mt19937 random(20240611);
  // The letters and the digit at the end let device names such as CON and LPT1 come up by chance.
  const std::u32string special =
      U"/\\<>:\"|?*. \t\u00A0\u00AD\u061C\u180E\u200B\u200E\u2028\u2029"
      U"\u202E\u202F\u2060\u2066\u3000\uFEFF\U000E0001\U000E0041aCONLPT1";
  // Both ends are included, so an index into `special` needs size() - 1.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(random);
  };
  // Encodes one code point as UTF-8. U+00AD takes the two-byte branch: 0xC0 | 2 gives C2 and 0x80
  // | 0x2D gives AD.
  auto append = [](std::string& s, char32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (int round = 0; round < 20000; ++round) {
    std::string suggested;
    // One round in ten may reach 400 pieces, enough to make the length limit matter; the others
    // stay at 12 or fewer, where short names and device names are likelier.
    const std::size_t length = pick(round % 10 == 0 ? 400 : 12);
    for (std::size_t i = 0; i < length; ++i) {
      // Six equally likely values: two pick a special character, one an ASCII character, one a raw
      // byte and two any code point.
      switch (pick(5)) {
        case 0:
        case 1:
          append(suggested, special[pick(special.size() - 1)]);
          break;
        case 2:
          append(suggested, static_cast<char32_t>(pick(0x7F)));
          break;
        case 3:
          suggested += static_cast<char>(pick(0xFF));  // also bytes that are no UTF-8
          break;
        default: {
          char32_t cp = static_cast<char32_t>(pick(0x10FFFF));
          // Surrogates have no valid UTF-8 form, so they are replaced here; malformed input is
          // left to the raw bytes of case 3.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          append(suggested, cp);
        }
      }
    }
    // Holds the first broken promise, or nothing. The assertion ends the test at the first bad
    // name and prints the input that caused it.
    const std::string broken = testing::brokenNamePromise(suggested);
    ASSERT_EQ(broken, "") << "for the " << suggested.size() << " bytes \"" << suggested << "\"";
  }
}

// `n` is the number of the attempt: 0 stands for the name unchanged, and from 1 on the number
// appears in brackets.
struct CandidateCase {
  std::string name;
  int n;
  std::string expected;
};

void PrintTo(const CandidateCase& c, std::ostream* os) {
  *os << c.name << " #" << c.n;
}

class DownloadNameCandidateTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(DownloadNameCandidateTest, NumbersBeforeTheExtension) {
  EXPECT_EQ(downloadNameCandidate(GetParam().name, GetParam().n), GetParam().expected);
}

// The number goes before the last extension, but .tar.gz and .TAR.XZ stay whole, whatever their
// case. "tar.gz" has nothing in front of a ".tar", so only ".gz" counts and the result is "tar
// (1).gz". A dot at the very end starts no extension, so there the number is simply added.
INSTANTIATE_TEST_SUITE_P(Candidates, DownloadNameCandidateTest,
                         ::testing::Values(CandidateCase{"README.md", 0, "README.md"},
                                           CandidateCase{"README.md", 1, "README (1).md"},
                                           CandidateCase{"README.md", 12, "README (12).md"},
                                           CandidateCase{"README", 2, "README (2)"},
                                           CandidateCase{"data.tar.gz", 1, "data (1).tar.gz"},
                                           CandidateCase{"DATA.TAR.XZ", 1, "DATA (1).TAR.XZ"},
                                           CandidateCase{"a.b.c", 1, "a.b (1).c"},
                                           CandidateCase{"tar.gz", 1, "tar (1).gz"},
                                           CandidateCase{"trailing.", 1, "trailing. (1)"},
                                           CandidateCase{"download", 3, "download (3)"}));

}  // namespace
}  // namespace tavrin
