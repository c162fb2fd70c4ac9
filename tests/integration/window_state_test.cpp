// The window's size kept from one start to the next, in a real window (run under Xvfb).
#include "views/gtk/window_state.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/wait.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

TEST(WindowState, TheSizeAtClosingIsTheSizeAtTheNextStart) {
  // There is no Gtk::Application here to initialise GTK and gtkmm, so both are done by hand before
  // the first window.
  gtk_init();
  Gtk::init_gtkmm_internals();
  const auto dir =
      std::filesystem::temp_directory_path() / ("window_state_test." + std::to_string(::getpid()));
  ViewState state(dir.string());

  // One start of the program: default size, restore, show, perhaps resize, close. Only `state`
  // carries over between runs.
  auto run = [&](int resizeTo) {
    Gtk::Window window;
    window.set_default_size(1024, 768);
    keepWindowState(window, state);
    int width = 0, height = 0;
    // Read before the window is shown, so this is the size keepWindowState left, not the later
    // resize.
    window.get_default_size(width, height);
    window.present();
    EXPECT_TRUE(waitUntil([&] { return window.get_mapped(); }, 10s, "the window"));
    if (resizeTo > 0) window.set_default_size(resizeTo, resizeTo - 100);
    // The condition never holds, so this simply lets 200ms pass for the resize to take effect
    // before closing.
    waitUntil([] { return false; }, 200ms, "the resize (settling)");
    window.close();
    return std::pair{width, height};
  };

  EXPECT_EQ(run(700), (std::pair{1024, 768})) << "nothing kept: the application's default";
  ASSERT_TRUE(state.window());
  // run(700) asked for 700 by 700 - 100 = 600.
  EXPECT_EQ(state.window()->width, 700);
  EXPECT_EQ(state.window()->height, 600);
  EXPECT_EQ(run(0), (std::pair{700, 600})) << "the next start opens at the kept size";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrin
