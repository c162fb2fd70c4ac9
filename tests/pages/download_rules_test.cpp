#include "pages/download_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

struct NameCase {
  const char* what;
  std::string suggested;
  std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.what;
}

class SafeDownloadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeDownloadNameTest, MakesOnePlainVisibleName) {
  EXPECT_EQ(safeDownloadName(GetParam().suggested), GetParam().expected) << GetParam().what;
}

const std::string k300 = std::string(300, 'a');

INSTANTIATE_TEST_SUITE_P(
    Names, SafeDownloadNameTest,
    ::testing::Values(
        NameCase{"plain", "README.md", "README.md"},
        NameCase{"spaces and non-ASCII kept", "Übersicht März 2024.pdf", "Übersicht März 2024.pdf"},
        NameCase{"separators", "a/b\\c.txt", "a_b_c.txt"},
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
  for (int i = 0; i < 100; ++i) suggested += "\xe2\x82\xac";  // €, three bytes each
  suggested += ".txt";
  const std::string safe = safeDownloadName(suggested);
  EXPECT_LE(safe.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(safe.substr(safe.size() - 4), ".txt");
  // Still well-formed: the stem is whole "€"s.
  EXPECT_EQ((safe.size() - 4) % 3, 0u);
  EXPECT_EQ(safeDownloadName(safe), safe);
}

TEST(SafeDownloadName, IsStable) {
  for (const char* s : {"README.md", "../x", "\x01.a", "a\xff", "data.tar.gz"}) {
    const std::string once = safeDownloadName(s);
    EXPECT_EQ(safeDownloadName(once), once) << s;
  }
}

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
