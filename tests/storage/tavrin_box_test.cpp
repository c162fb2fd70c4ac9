// Runs the built tavrin-box on files in a temporary directory.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "storage/frame_codec.h"

namespace tavrin::storage {
namespace {

using Bytes = std::vector<uint8_t>;

// An exitCode of -1 means that the tool could not be started; no test expects that value, so such
// a run cannot pass for a result.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A failed encoding marks the test as failed but does not stop it: the test goes on with no bytes.
// The lengths are there because encodeFrames asks for them.
Bytes encode(const std::vector<Frame>& frames) {
  std::vector<uint32_t> lengths;
  auto r = encodeFrames(frames, lengths);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? r.value() : Bytes{};
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A sound frame for integer key 0 whose value has the unassigned type id 13.
Bytes undecodableFrame() {
  // The first four bytes are the length, low byte first, which counts itself and the checksum: 10
  // bytes here plus 4 make 14, or 0x0E. Then come the key's type, its four bytes and the value's
  // type, 0x0D = 13.
  Bytes f = {0x0E, 0, 0, 0, 0x00, 0, 0, 0, 0, 0x0D};
  const uint32_t crc = crc32(f.data(), f.size());
  // The checksum goes in low byte first: 0x11223344 becomes 44 33 22 11. It has to match, or the
  // frame would count as damage and not as undecodable.
  for (int i = 0; i < 4; ++i) f.push_back(uint8_t(crc >> (8 * i)));
  return f;
}

// Gives each test its own temporary directory. Tests place a box with write(), start the tool with
// run() and compare contents() to see whether the file changed.
class TavrinBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TAVRIN_BOX_PATH
    // Skipping leaves dir_ empty. TearDown still runs after a skip and tells by that there is
    // nothing to remove.
    GTEST_SKIP() << "TAVRIN_BOX_PATH is not defined for this build";
#endif
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("tavrin-box-XXXXXX", &error);
    ASSERT_NE(dir, nullptr) << error->message;
    dir_ = dir;
    g_free(dir);
  }

  void TearDown() override {
    if (dir_.empty()) return;
    // Removes plain files, then the directory, which rmdir refuses while anything is left in it,
    // so a test must not make subdirectories.
    GDir* d = g_dir_open(dir_.c_str(), 0, nullptr);
    while (const gchar* name = d ? g_dir_read_name(d) : nullptr) ::unlink(path(name).c_str());
    if (d) g_dir_close(d);
    ::rmdir(dir_.c_str());
  }

  std::string path(const std::string& name) const {
    return dir_ + "/" + name;
  }

  std::string write(const std::string& name, const Bytes& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the tool reads the file. Opening truncates, so a name can be used again for shorter
    // contents.
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path(name);
  }

  static Bytes contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  static ToolRun run(std::vector<std::string> args) {
#ifdef TAVRIN_BOX_PATH
    // Has to happen before argv takes its pointers, since inserting moves the strings.
    args.insert(args.begin(), TAVRIN_BOX_PATH);
#endif
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    ToolRun r;
    // No shell: the arguments go to the tool as they are.
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &status, &error)) {
      ADD_FAILURE() << "could not start tavrin-box: " << error->message;
      g_error_free(error);
      return r;
    }
    r.out = out;
    r.err = err;
    g_free(out);
    g_free(err);
    // A tool killed by a signal gets 128 plus the signal's number, as shells report it: an abort
    // (6) gives 134.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

  std::string dir_;
};

TEST_F(TavrinBoxTest, DumpPrintsLiveEntriesInKeyOrderAsJsonLinesAndLeavesTheFileAlone) {
  const double inf = std::numeric_limits<double>::infinity();
  // "gone" is written and then deleted, so the dump omits it and counts one obsolete frame; the
  // deletion itself is not counted. The emoji key must come before U+FF61 although its UTF-8 bytes
  // are greater.
  const std::string file =
      write("mixed.kvbx",
            encode({
                {std::string("bottombar"), Value::text("right")},
                {std::string("gone"), Value::integer(1)},
                {int64_t{5}, Value::boolean(true)},
                {std::string("history"), Value::list({})},
                {std::string("gone"), std::nullopt},
                {std::string("q\"\\\n\x01\xC3\xA9"), Value::textList({"tab\there"})},
                {int64_t{1}, Value::realList({std::nan(""), inf, -inf, 0.25})},
                {std::string("\xEF\xBD\xA1"), Value::map({{Value::text("k"), Value::null()}})},
                {std::string("\xF0\x9F\x98\x80"), Value::dateTime(-1, false)},
                {int64_t{9}, Value::refList("setting", {std::string("bottombar"), int64_t{2}})},
                {int64_t{10}, Value::bigInteger("-18446744073709551616")},
                {int64_t{11}, Value::bytes({0, 255})},
                {int64_t{12}, Value::list({Value::null(), Value::integer(-3)})},
            }));
  const Bytes before = contents(file);

  ToolRun r = run({"dump", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // NaN and the infinities have no JSON number and appear as strings, as does -2^64, which does
  // not fit a 64-bit integer. Items of a general list or map carry their own type; typed lists
  // need none.
  EXPECT_EQ(
      r.out,
      "{\"key\": 1, \"type\": 7, \"value\": [\"NaN\", \"Infinity\", \"-Infinity\", 0.25]}\n"
      "{\"key\": 5, \"type\": 3, \"value\": true}\n"
      "{\"key\": 9, \"type\": 12, \"value\": {\"box\": \"setting\", \"keys\": "
      "[\"bottombar\", 2]}}\n"
      "{\"key\": 10, \"type\": 17, \"value\": \"-18446744073709551616\"}\n"
      "{\"key\": 11, \"type\": 5, \"value\": [0, 255]}\n"
      "{\"key\": 12, \"type\": 10, \"value\": [{\"type\": 0, \"value\": null}, "
      "{\"type\": 1, \"value\": -3}]}\n"
      "{\"key\": \"bottombar\", \"type\": 4, \"value\": \"right\"}\n"
      "{\"key\": \"history\", \"type\": 10, \"value\": []}\n"
      "{\"key\": \"q\\\"\\\\\\n\\u0001\xC3\xA9\", \"type\": 9, \"value\": [\"tab\\there\"]}\n"
      "{\"key\": \"\xF0\x9F\x98\x80\", \"type\": 18, \"value\": {\"ms\": -1, \"utc\": false}}\n"
      "{\"key\": \"\xEF\xBD\xA1\", \"type\": 11, \"value\": [[{\"type\": 4, \"value\": "
      "\"k\"}, {\"type\": 0, \"value\": null}]]}\n"
      "{\"obsolete\": 1, \"repairAt\": null}\n");
  EXPECT_EQ(contents(file), before);
}

TEST_F(TavrinBoxTest, DumpShowsWhereADamagedTailBegins) {
  Bytes tail = encode({{std::string("b"), Value::integer(2)}});
  // Without its last checksum byte the second frame is shorter than its stated length, so the
  // damage begins where that frame starts: after the 12 bytes of the first, hence repairAt 12.
  tail.pop_back();
  const std::string file = write("torn.kvbx", encode({{std::string("a"), Value::null()}}) + tail);
  const Bytes before = contents(file);
  ToolRun r = run({"dump", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"key\": \"a\", \"type\": 0, \"value\": null}\n"
            "{\"obsolete\": 0, \"repairAt\": 12}\n");
  EXPECT_EQ(contents(file), before);
}

TEST_F(TavrinBoxTest, CheckAndDumpExitCodesNeverChangeTheFile) {
  const Bytes sound = encode({{std::string("history"), Value::list({})}});
  const std::string typeError =
      "Cannot read, unknown typeId: 13. Did you forget to register an adapter?\n";
  struct Case {
    const char* name;
    Bytes file;
    int checkExit;
    std::string checkOut;  // expected to occur in standard output
    int dumpExit;
    std::string err;  // standard error of both commands
  };
  // The sound frame takes 22 bytes, so the three stray bytes begin at offset 22. The undecodable
  // frame has a valid checksum, so it is an error (2) and not a damaged tail (1), even when a
  // stray byte follows it.
  const Case cases[] = {
      {"empty file", {}, 0, "sound, 0 live entries, 0 obsolete frames", 0, ""},
      {"sound file", sound, 0, "sound, 1 live entries, 0 obsolete frames", 0, ""},
      {"damaged tail", sound + Bytes{1, 2, 3}, 1, "damaged tail at offset 22", 0, ""},
      {"undecodable frame", sound + undecodableFrame(), 2, "", 2, typeError},
      {"undecodable frame before a damaged tail", undecodableFrame() + Bytes{9}, 2, "", 2,
       typeError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write("case.kvbx", c.file);
    ToolRun checked = run({"check", file});
    EXPECT_EQ(checked.exitCode, c.checkExit);
    EXPECT_NE(checked.out.find(c.checkOut), std::string::npos) << checked.out;
    EXPECT_EQ(checked.err, c.err);
    ToolRun dumped = run({"dump", file});
    EXPECT_EQ(dumped.exitCode, c.dumpExit);
    EXPECT_EQ(dumped.err, c.err);
    // In the fourth case a sound entry stands before the bad frame, yet it must not be printed: a
    // failed dump leaves no partial output.
    if (c.dumpExit != 0) {
      EXPECT_EQ(dumped.out, "");
    }
    EXPECT_EQ(contents(file), c.file);
  }
}

TEST_F(TavrinBoxTest, UsageErrorsExit64AndMissingFilesExit2) {
  const std::string missing = path("missing.kvbx");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // expected to occur in standard error
  };
  // Neither name refused for compact exists as a file, yet the code is 64 and not 2, so the name
  // is checked before the file is looked for.
  const Case cases[] = {
      {{}, 64, "usage: tavrin-box dump|check|compact FILE"},
      {{"dump"}, 64, "usage:"},
      {{"dump", "a", "b"}, 64, "usage:"},
      {{"show", missing}, 64, "unknown command \"show\""},
      {{"compact", path("setting.json")}, 64, "ending in \".kvbx\""},
      {{"compact", path("Setting.kvbx")}, 64, "lower case"},
      {{"dump", missing}, 2, "cannot read " + missing + ": No such file or directory"},
      {{"check", missing}, 2, "No such file or directory"},
      {{"check", dir_}, 2, "Is a directory"},
      {{"compact", missing}, 2, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolRun r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Refused or failed commands create nothing: no box file, no lock file.
  EXPECT_EQ(::access(missing.c_str(), F_OK), -1);
  EXPECT_EQ(::access(path("missing.lock").c_str(), F_OK), -1);
  EXPECT_EQ(::access(path("setting.lock").c_str(), F_OK), -1);
}

TEST_F(TavrinBoxTest, CompactKeepsOnlyLiveFramesInTheirOrderAndReleasesTheLock) {
  const Frame history{std::string("history"), Value::list({})};
  const Frame right{std::string("bottombar"), Value::text("right")};
  const Frame top{std::string("bottombar"), Value::text("top")};
  const Frame five{int64_t{5}, Value::boolean(true)};
  // Six frames go in. "right" is replaced by "top", and the first five is deleted and written
  // again: two obsolete frames, with the deletion dropped but not counted. The three live ones
  // stay in file order, whereas key order would put 5 first.
  const std::string file =
      write("setting.kvbx",
            encode({right, history, top, five, {int64_t{5}, std::nullopt}}) + encode({five}));
  ToolRun r = run({"compact", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("3 live entries, 2 obsolete frames removed"), std::string::npos) << r.out;
  EXPECT_EQ(contents(file), encode({history, top, five}));
  EXPECT_EQ(::access(path("setting.lock").c_str(), F_OK), -1) << "lock file left behind";
  EXPECT_EQ(::access(path("setting.kvbxc").c_str(), F_OK), -1) << "compaction file left behind";
}

TEST_F(TavrinBoxTest, CompactFailsWhileAnotherProcessHoldsTheBox) {
  // Two values for one key leave an obsolete frame, so a compaction that went ahead would change
  // the bytes.
  const Bytes bytes =
      encode({{std::string("k"), Value::integer(1)}, {std::string("k"), Value::integer(2)}});
  const std::string file = write("browser.kvbx", bytes);
  // The test process plays the holder. An flock belongs to one open of the file, so a lock asked
  // for through another open conflicts with it. run() waits for the tool to end, which keeps the
  // lock held throughout.
  const int lock = ::open(path("browser.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  ToolRun r = run({"compact", file});
  ::close(lock);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot compact " + file), std::string::npos) << r.err;
  EXPECT_EQ(contents(file), bytes);
  EXPECT_EQ(::access(path("browser.lock").c_str(), F_OK), 0)
      << "the holder's lock file was removed";
}

}  // namespace
}  // namespace tavrin::storage
