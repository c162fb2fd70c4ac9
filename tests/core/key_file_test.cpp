#include "core/key_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using namespace std::string_literals;

struct Value {
  std::string group;
  std::string key;
  std::string value;
};

const std::vector<Value>& hostileValues() {
  static const std::vector<Value> values = {
      {"window", "width", "1200"},
      {"window", "empty", ""},
      {"window", "spaces", "  two leading, one trailing "},
      {"window", "only-space", " "},
      {"window", "controls", "tab\there\nline\r\nend\x01\x7f"},
      {"window", "backslashes", "C:\\new\\s\\\\ and a last one\\"},
      {"window", "escapes-as-text", "\\n\\s\\t"},
      {"window", "looks-like-a-group", "[page]"},
      {"window", "looks-like-a-key", "zoom=2"},
      {"window", "looks-like-a-comment", "# no"},
      {"page zoom", "name with spaces", "Zoë 東京 \xff\xfe"},
      {"https://[::1]:8080 is not a name", "k", "v"},  // refused below: '[' in a group name
      {"page zoom", "huge", std::string(1 << 20, 'x') + "\n" + std::string(1 << 20, '[')},
  };
  return values;
}

TEST(KeyFile, WhatIsSetReadsBackAfterWritingAndEverythingElseIsRefused) {
  KeyFile file;
  file.setComment("Tavrin window\n\nsecond line");
  std::vector<Value> kept;
  for (const Value& v : hostileValues()) {
    if (file.set(v.group, v.key, v.value)) kept.push_back(v);
  }
  ASSERT_EQ(kept.size(), hostileValues().size() - 1);
  ASSERT_TRUE(file.set("window", "width", "800"));  // replaces
  kept.front().value = "800";

  const std::string text = file.text();
  EXPECT_EQ(text.rfind("# Tavrin window\n#\n# second line\n\n[window]\nwidth=800\n", 0), 0u)
      << text.substr(0, 80);
  const KeyFile read = KeyFile::parse(text);
  EXPECT_FALSE(read.damaged());
  for (const Value& v : kept) {
    EXPECT_EQ(read.get(v.group, v.key), v.value) << v.group << " / " << v.key;
  }
  ASSERT_EQ(read.groups().size(), 2u);
  EXPECT_EQ(read.groups()[0].entries.size(), 10u);

  // Names that would read back as something else, and NULs, change nothing.
  const KeyFile before = file;
  const std::vector<std::pair<std::string, std::string>> badNames = {
      {"", "k"},      {"a]b", "k"},       {"a[b", "k"},   {"new\nline", "k"}, {"nul\0"s, "k"},
      {"g", ""},      {"g", "a=b"},       {"g", " lead"}, {"g", "trail\t"},   {"g", "#hash"},
      {"g", "k[de]"}, {"g", "new\nline"}, {"g", "cr\r"},  {"g", "nul\0"s},
  };
  for (const auto& [group, key] : badNames) {
    EXPECT_FALSE(file.set(group, key, "v")) << group << " / " << key;
  }
  EXPECT_FALSE(file.set("g", "k", "nul\0inside"s));
  EXPECT_EQ(file.text(), before.text());
}

TEST(KeyFile, EveryCutOfAFileReadsAsPartsOfWhatWasWritten) {
  KeyFile file;
  for (const Value& v : hostileValues()) {
    if (v.key != "huge") file.set(v.group, v.key, v.value);
  }
  const std::string text = file.text();
  const KeyFile whole = KeyFile::parse(text);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const KeyFile part = KeyFile::parse(text.substr(0, cut));
    for (const KeyFile::Group& g : part.groups()) {
      for (const KeyFile::Entry& e : g.entries) {
        const std::optional<std::string> full = whole.get(g.name, e.key);
        ASSERT_TRUE(full) << cut;
        EXPECT_EQ(full->rfind(e.value, 0), 0u) << "cut at " << cut << ": " << e.key;
      }
    }
  }
}

TEST(KeyFile, ReadsWhatGLibWrote) {
  // window.ini as earlier versions wrote it through GLib, and what GLib's writer also produces.
  const KeyFile window = KeyFile::parse(
      "[window]\nwidth=1200\nheight=900\nmaximized=true\n\n[page]\nzoom=1.1000000000000001\n");
  EXPECT_FALSE(window.damaged());
  EXPECT_EQ(window.getInteger("window", "width"), 1200);
  EXPECT_EQ(window.getInteger("window", "height"), 900);
  EXPECT_EQ(window.getBoolean("window", "maximized"), true);
  EXPECT_EQ(window.getDouble("page", "zoom"), 1.1);

  const KeyFile edited = KeyFile::parse(
      "# comment\r\n  [g]  \r\n\tkey = \\sleading\\tand\\\\\r\n other=1\r\n#k=v\r\n");
  EXPECT_FALSE(edited.damaged());
  EXPECT_EQ(edited.get("g", "key"), " leading\tand\\");
  EXPECT_EQ(edited.getInteger("g", "other"), 1);
  EXPECT_EQ(edited.get("g", "#k"), std::nullopt);
}

TEST(KeyFile, NumbersAndTruthValues) {
  KeyFile file;
  ASSERT_TRUE(file.setDouble("g", "zoom", 1.1));
  ASSERT_TRUE(file.setInteger("g", "n", -32768));
  ASSERT_TRUE(file.setBoolean("g", "b", false));
  EXPECT_EQ(file.text(), "[g]\nzoom=1.1\nn=-32768\nb=false\n");

  const struct {
    const char* text;
    std::optional<long long> integer;
    std::optional<double> number;
    std::optional<bool> truth;
  } cases[] = {
      {"12", 12, 12.0, std::nullopt},
      {"-3", -3, -3.0, std::nullopt},
      {"1", 1, 1.0, true},
      {"0", 0, 0.0, false},
      {"true", std::nullopt, std::nullopt, true},
      {"yes", std::nullopt, std::nullopt, std::nullopt},
      {"1.25", std::nullopt, 1.25, std::nullopt},
      {"1,25", std::nullopt, std::nullopt, std::nullopt},
      {"1e2", std::nullopt, 100.0, std::nullopt},
      {"12px", std::nullopt, std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, 1e20, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(file.set("g", "v", c.text));
    EXPECT_EQ(file.getInteger("g", "v"), c.integer) << c.text;
    EXPECT_EQ(file.getDouble("g", "v"), c.number) << c.text;
    EXPECT_EQ(file.getBoolean("g", "v"), c.truth) << c.text;
  }
  EXPECT_EQ(file.getInteger("g", "missing"), std::nullopt);
  EXPECT_EQ(file.getInteger("missing", "v"), std::nullopt);
}

TEST(KeyFile, DamagedInputReadsAsWhatCanBeRead) {
  using Entries = std::vector<std::pair<std::string, std::string>>;  // "group.key", value
  const struct {
    const char* what;
    std::string text;
    bool damaged;
    Entries entries;
  } cases[] = {
      {"empty", "", false, {}},
      {"no line end at the end", "[g]\nk=v", false, {{"g.k", "v"}}},
      {"a group twice, a key twice",
       "[g]\nk=1\n[h]\n[g]\nk=2\nj=3\n",
       false,
       {{"g.k", "2"}, {"g.j", "3"}}},
      {"a key before any group", "k=v\n[g]\nj=w\n", true, {{"g.j", "w"}}},
      {"an unclosed group, and its keys", "[g\nk=v\n", true, {}},
      {"text after a group", "[g]x\nk=v\n", true, {}},
      {"a line without '='", "[g]\nno equals sign\nk=v\n", true, {{"g.k", "v"}}},
      {"an unknown escape", "[g]\nk=bad \\q\nj=ok\n", true, {{"g.j", "ok"}}},
      {"a backslash at the end", "[g]\nk=v\\\nj=ok\n", true, {{"g.j", "ok"}}},
      {"a NUL", "[g]\nk=v\0x\nj=w\n"s, true, {{"g.j", "w"}}},
      {"a locale key", "[g]\nname[de]=v\n", true, {}},
      {"a key of blanks", "[g]\n \t=v\n", true, {}},
      {"binary junk", "\xff\xfe\x01\x02[\n]\n="s, true, {}},
      // The tab-separated permissions file of earlier versions is no key file.
      {"the old permissions file",
       "# Tavrin permissions 1\n# origin, what, detail, answer (tab-separated).\n"
       "https://news.example.com\tnotifications\t\tallow\n",
       true,
       {}},
  };
  for (const auto& c : cases) {
    const KeyFile file = KeyFile::parse(c.text);
    EXPECT_EQ(file.damaged(), c.damaged) << c.what;
    Entries read;
    for (const KeyFile::Group& g : file.groups()) {
      for (const KeyFile::Entry& e : g.entries) read.emplace_back(g.name + "." + e.key, e.value);
    }
    EXPECT_EQ(read, c.entries) << c.what;
  }
}

}  // namespace
}  // namespace tavrin
