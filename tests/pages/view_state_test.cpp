/*
 * Checks that a window size and a page zoom written by one ViewState are read back from
 * window.ini, also by another object on the same folder. Some tests save through the class; others
 * write the file's text directly to see how damaged or older content is read. Both values share
 * one file, so saving one must carry the other along.
 */
#include "pages/view_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tavrin {
namespace {

class ViewStateTest : public ::testing::Test {
 protected:
  // The random number and the object's address keep fixtures apart when tests run at the same
  // time. dir_ has to be declared before state_, whose path is built from it.
  ViewStateTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("view_state_test." + std::to_string(std::random_device()()) + "." +
              std::to_string(reinterpret_cast<uintptr_t>(this)))),
        state_((dir_ / "tavrin").string()) {}
  ~ViewStateTest() override { std::filesystem::remove_all(dir_); }

  void writeRaw(const std::string& text) {
    std::filesystem::create_directories(dir_ / "tavrin");
    std::ofstream(dir_ / "tavrin" / "window.ini", std::ios::binary) << text;
  }

  std::filesystem::path dir_;
  ViewState state_;
};

TEST_F(ViewStateTest, NothingKeptReadsAsDefaults) {
  EXPECT_FALSE(state_.window());
  EXPECT_EQ(state_.zoom(), 1.0);
}

TEST_F(ViewStateTest, WindowAndZoomAreKeptSideBySide) {
  ASSERT_TRUE(state_.saveWindow({1200, 900, true}).ok());
  ASSERT_TRUE(state_.saveZoom(1.25).ok());
  ViewState next((dir_ / "tavrin").string());
  ASSERT_TRUE(next.window());
  EXPECT_EQ(next.window()->width, 1200);
  EXPECT_EQ(next.window()->height, 900);
  EXPECT_TRUE(next.window()->maximized);
  EXPECT_EQ(next.zoom(), 1.25) << "writing one must keep the other";
  // No second file may stay beside window.ini once both saves have finished.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tavrin" / "window.ini~"));
}

TEST_F(ViewStateTest, DamagedOrImpossibleValuesReadAsNothingKept) {
  // One impossible size drops the whole window: width 5 loses the usable height 600 as well, and a
  // zoom of -3 reads as 1.0.
  const char* files[] = {
      "garbage\x01\x02",
      "[window]\nwidth=abc\nheight=600\n[page]\nzoom=x\n",
      "[window]\nwidth=5\nheight=600\n",
      "[window]\nwidth=800\nheight=99999999\n[page]\nzoom=-3\n",
  };
  for (const char* text : files) {
    writeRaw(text);
    EXPECT_FALSE(state_.window()) << text;
    EXPECT_EQ(state_.zoom(), 1.0) << text;
  }
  // A damaged file is replaced by the next write.
  ASSERT_TRUE(state_.saveZoom(0.9).ok());
  EXPECT_EQ(state_.zoom(), 0.9);
}

TEST_F(ViewStateTest, TheFileEarlierVersionsWroteReadsUnchanged) {
  // 1.1000000000000001 is 1.1 written with 17 digits and gives the same double, so the exact
  // comparison below holds.
  writeRaw("[window]\nwidth=1200\nheight=900\nmaximized=true\n\n[page]\nzoom=1.1000000000000001\n");
  ASSERT_TRUE(state_.window());
  EXPECT_EQ(state_.window()->width, 1200);
  EXPECT_TRUE(state_.window()->maximized);
  EXPECT_EQ(state_.zoom(), 1.1);
  ASSERT_TRUE(state_.saveZoom(1.25).ok());
  ASSERT_TRUE(state_.window());
  EXPECT_EQ(state_.window()->height, 900);

  // A line that cannot be read costs only itself.
  writeRaw("[window]\nwidth=1024\nheight=768\nthis line is not a key\n[page]\nzoom=1,5\n");
  // The stray line leaves the window readable. "1,5" is taken neither as 1 nor as 1.5 but falls
  // back to 1.0.
  ASSERT_TRUE(state_.window());
  EXPECT_EQ(state_.window()->width, 1024);
  EXPECT_FALSE(state_.window()->maximized);
  EXPECT_EQ(state_.zoom(), 1.0);
}

}  // namespace
}  // namespace tavrin
