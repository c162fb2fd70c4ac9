// The web page screen with its documents folder on a full disk, with the real engine (run under
// Xvfb, in a mount namespace of its own: ctest's full_disk_test.mount_namespace). The site shows
// and the bar takes its place; the failed write of that place leaves box "setting" as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "storage/frame_codec.h"
#include "support/full_disk.h"
#include "web_page_fixture.h"

namespace tavrin {
namespace {

using testing::FullDisk;
using testing::html;
using testing::kLoadTimeout;
using testing::waitUntil;
using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Box "setting" as one 4 KiB page whose last frame stores null for the bar's place, which the
// screen reads as absent and so writes anew; a note fills the page before it. A full disk has
// no room for a byte more of it.
Bytes settingEndingInNull() {
  auto encode = [](std::size_t noteBytes) {
    std::vector<uint32_t> lengths;
    auto bytes = storage::encodeFrames(
        {{std::string("notes"), storage::Value::text(std::string(noteBytes, 'n'))},
         {std::string("bottombar"), storage::Value::null()}},
        lengths);
    return bytes.ok() ? bytes.value() : Bytes{};
  };
  return encode(4096 - encode(0).size());
}

class FullDiskTest : public testing::WebPageFixture {};

TEST_F(FullDiskTest, TheSiteShowsAndBoxSettingStaysAsItWas) {
  if (!FullDisk::available()) {
    GTEST_SKIP() << "needs a mount namespace of its own (ctest's full_disk_test.mount_namespace)";
  }
  FullDisk disk(dir_.string(), "size=64k");
  ASSERT_EQ(disk.error(), "");
  const Bytes before = settingEndingInNull();
  ASSERT_EQ(before.size(), 4096u);
  {
    std::ofstream out(dir_ / "setting.kvbx", std::ios::binary);
    out.write(reinterpret_cast<const char*>(before.data()),
              static_cast<std::streamsize>(before.size()));
  }
  ASSERT_EQ(readFile(dir_ / "setting.kvbx"), before);
  ASSERT_GE(disk.fill("filler"), 0);

  site_.setPage("/", html("<title>home</title><p id=home>the home page"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  EXPECT_EQ(eval(page, "document.getElementById('home').textContent"), "the home page");
  ASSERT_TRUE(waitUntil([&] { return page.navbar() && page.navbar()->widget().get_height() > 0; },
                        kLoadTimeout, "the navigation bar to be drawn"));
  EXPECT_EQ(page.state().fields().barPosition, "right");

  // The place was written as soon as the box was open; a compaction queued behind it (with
  // nothing to drop) ends once that write has.
  std::shared_ptr<storage::Box> box = page.state().fields().settingsBox;
  ASSERT_NE(box, nullptr);
  std::optional<Status> compacted;
  box->compact([&](Status s) { compacted = std::move(s); });
  ASSERT_TRUE(waitUntil([&] { return compacted.has_value(); }, kLoadTimeout,
                        "the box's queued file work to end"));
  EXPECT_FALSE(box->get(std::string("bottombar"))) << "the failed write is not read back";
  EXPECT_EQ(readFile(dir_ / "setting.kvbx"), before);
}

}  // namespace
}  // namespace tavrin
