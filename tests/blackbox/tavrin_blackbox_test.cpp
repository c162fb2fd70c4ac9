// The built program as a person starts it, on the display the test runs under: what its window
// shows, the box files it leaves, and how it fails. Each run gets a throw-away home.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/full_disk.h"
// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include "support/x_server.h"

namespace {

using tavrin::testing::aliveInGroup;
using tavrin::testing::Child;
using tavrin::testing::FullDisk;
using tavrin::testing::waitFor;
using tavrin::testing::XServer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes kHistoryFrame = {0x16, 0x00, 0x00, 0x00, 0x01, 0x07, 0x68, 0x69, 0x73, 0x74, 0x6F,
                             0x72, 0x79, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x4A, 0xE1, 0xEF, 0x06};
const Bytes kBottombarFrame = {0x1D, 0x00, 0x00, 0x00, 0x01, 0x09, 0x62, 0x6F, 0x74, 0x74,
                               0x6F, 0x6D, 0x62, 0x61, 0x72, 0x04, 0x05, 0x00, 0x00, 0x00,
                               0x72, 0x69, 0x67, 0x68, 0x74, 0x6E, 0x52, 0xF7, 0xD1};

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

constexpr uint32_t kBrand = 0x2B3244;
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kWeston = "/usr/bin/weston";

void appendU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A box file frame around `body` (the key, then the value): its length first, its checksum last.
Bytes frame(const Bytes& body) {
  Bytes f;
  appendU32(f, static_cast<uint32_t>(body.size() + 8));
  f.insert(f.end(), body.begin(), body.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : f) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  appendU32(f, ~crc);
  return f;
}

// A text key as a frame begins.
Bytes textKey(const std::string& key) {
  Bytes b = {0x01, static_cast<uint8_t>(key.size())};
  b.insert(b.end(), key.begin(), key.end());
  return b;
}

// A frame with a sound checksum around a value of type id 99, which this version cannot decode
// (as from a newer version).
Bytes unreadableFrame() {
  Bytes body = textKey("history");
  body.push_back(0x63);
  return frame(body);
}

// A box file of exactly one 4 KiB page whose last frame stores null under `key`, which the
// program reads as absent and so writes anew at start; before it, a text under "notes" fills the
// page. A full disk has no room for a byte more of it.
Bytes pageEndingInNull(const std::string& key) {
  Bytes last = textKey(key);
  last.push_back(0x00);
  last = frame(last);
  Bytes pad = textKey("notes");
  pad.push_back(0x04);
  const size_t textBytes = 4096 - last.size() - (pad.size() + 4 + 8);
  appendU32(pad, static_cast<uint32_t>(textBytes));
  pad.insert(pad.end(), textBytes, 'n');
  Bytes page = frame(pad);
  page.insert(page.end(), last.begin(), last.end());
  return page;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The files in `dir` whose names begin with `prefix`.
std::vector<fs::path> filesStartingWith(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

// Which session bus the program gets. Every desktop session has one, so that is the default;
// without one each start is a copy of its own, as the README documents.
enum class Bus { Private, NoBus };

class TavrinBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!screen.ok()) GTEST_SKIP() << "no X display to run the program on";
    char tmpl[] = "/tmp/tavrin-blackbox-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    home = root / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);

    // The test's own bus, whatever bus (or none) the test runner was started with.
    ASSERT_EQ(access(kDbusDaemon, X_OK), 0) << "no " << kDbusDaemon << " to run a session bus";
    // Not at $XDG_RUNTIME_DIR/bus, where GLib finds a bus even when none is given.
    busAddress = "unix:path=" + (root / "session-bus").string();
    // What the bus starts lives in the throw-away home too: the accessibility bus the engine asks
    // for would otherwise put its socket where the test runner's own session has its own, for the
    // same display, and remove it when this bus ends.
    children.push_back(std::make_unique<Child>(
        std::vector<std::string>{kDbusDaemon, "--session", "--nofork", "--nopidfile",
                                 "--address=" + busAddress},
        std::map<std::string, std::string>{{"HOME", home.string()},
                                           {"XDG_CACHE_HOME", (home / ".cache").string()},
                                           {"XDG_RUNTIME_DIR", (root / "run").string()}},
        root / "bus.out", root / "bus.err"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(root / "session-bus"); }, 30s,
                        "the session bus to listen"));
  }

  void TearDown() override {
    // Newest first: the program before the compositor and the bus it uses.
    for (auto it = children.rbegin(); it != children.rend(); ++it) EXPECT_TRUE((*it)->stop());
    children.clear();
    // A critical or warning of the program's own making fails the test, however it ended.
    for (const auto& [name, bus] : launched) {
      const std::vector<std::string> expected =
          bus == Bus::NoBus ? std::vector<std::string>{"session bus"} : std::vector<std::string>{};
      const auto lines = ownWarnings(name, expected);
      EXPECT_TRUE(lines.empty()) << name << " printed:\n" << lines.front();
    }
    if (!root.empty()) fs::remove_all(root);
  }

  // The documents directory named in the desktop's user-dirs.dirs, as a configured desktop has.
  fs::path useDocumentsDir(const std::string& relative) {
    std::ofstream(home / ".config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/" << relative << "\"\n";
    return home / relative;
  }

  // Starts the program with the throw-away home on the X display, with the test's private session
  // bus or none. A critical of its own making ends it at once.
  Child& launch(const std::string& name, std::map<std::string, std::string> env = {},
                Bus bus = Bus::Private, const std::string& binary = TAVRIN_BINARY) {
    std::map<std::string, std::string> base = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus == Bus::Private ? busAddress : ""},
        {"WAYLAND_DISPLAY", ""},
        {"GTK_A11Y", "none"},
        {"NO_AT_BRIDGE", "1"},
        {"G_DEBUG", "fatal-criticals"},
    };
    for (auto& [k, v] : env) base[k] = v;
    launched.emplace_back(name, bus);
    children.push_back(std::make_unique<Child>(std::vector<std::string>{binary}, base,
                                               root / (name + ".out"), root / (name + ".err")));
    return *children.back();
  }

  std::string stderrOf(const std::string& name) { return readText(root / (name + ".err")); }

  // Warnings and criticals the program's own process printed (the web engine's helper processes
  // print under other names), less those the test expects of its environment.
  std::vector<std::string> ownWarnings(const std::string& name,
                                       const std::vector<std::string>& expected) {
    std::vector<std::string> out;
    std::istringstream in(stderrOf(name));
    for (std::string line; std::getline(in, line);) {
      if (line.find("(tavrin:") == std::string::npos) continue;
      if (line.find("WARNING **") == std::string::npos &&
          line.find("CRITICAL **") == std::string::npos)
        continue;
      bool known = false;
      for (const auto& e : expected) known = known || line.find(e) != std::string::npos;
      if (!known) out.push_back(line);
    }
    return out;
  }

  ::testing::AssertionResult waitForWindow(Child& app, Window& window) {
    return waitFor(
        [&] {
          auto ws = screen.windowsOf(app.pid());
          if (ws.empty()) return false;
          window = ws.front();
          return true;
        },
        60s, "the Tavrin window to be shown");
  }

  // Waits for the program to end by itself and yields its exit status, or -1.
  int waitForExit(Child& app, const std::string& what) {
    if (!waitFor([&] { return app.exitStatus().has_value(); }, 60s, what)) return -1;
    const int st = *app.exitStatus();
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  // Closes the window as a person does and waits for the program to end.
  int closeAndWait(Child& app, Window window) {
    screen.close(window);
    return waitForExit(app, "the program to end after its window was closed");
  }

  XServer screen;
  fs::path root, home;
  std::string busAddress;
  std::vector<std::unique_ptr<Child>> children;
  std::vector<std::pair<std::string, Bus>> launched;
};

TEST_F(TavrinBlackBox, FirstRunShowsTheIntroThenThePageAndSeedsBothBoxesASecondRunKeepsThem) {
  const fs::path docs = useDocumentsDir("Papers");
  // A desktop that prefers dark: the program stays light.
  fs::create_directories(home / ".config" / "gtk-4.0");
  std::ofstream(home / ".config" / "gtk-4.0" / "settings.ini")
      << "[Settings]\ngtk-application-prefer-dark-theme=1\ngtk-theme-name=Adwaita-dark\n";
  Child& first = launch("first");
  ASSERT_GT(first.pid(), 0) << "could not start " << TAVRIN_BINARY;
  Window window = 0;
  ASSERT_TRUE(waitForWindow(first, window));

  // The intro fills the window with the brand colour from its first drawn frame on (before that
  // the X server shows black), not only later in its second.
  std::optional<XServer::Shot> shot;
  ASSERT_TRUE(waitFor(
      [&] {
        shot = screen.capture(window);
        return shot && shot->share(0x000000) < 0.5;
      },
      30s, "the window's first drawn frame"));
  shot->savePpm("tavrin-intro-first-frame.ppm");
  EXPECT_GT(shot->share(kBrand), 0.95)
      << "the intro's first frame is not brand colour (see tavrin-intro-first-frame.ppm)";
  ASSERT_TRUE(waitFor(
      [&] {
        shot = screen.capture(window);
        return shot && shot->share(kBrand) > 0.95;
      },
      30s, "the intro screen (a window of brand colour)"));
  shot->savePpm("tavrin-intro.ppm");
  ASSERT_TRUE(waitFor(
      [&] {
        shot = screen.capture(window);
        return shot && shot->share(kBrand) < 0.05 && shot->lightShare() > 0.5;
      },
      30s, "the light page screen after the intro's fade"));
  shot->savePpm("tavrin-page.ppm");

  // "history" is seeded at start-up, "bottombar" once the page has read its place.
  ASSERT_TRUE(waitFor([&] { return readFile(docs / "setting.kvbx").size() >= 29; }, 30s,
                      "setting.kvbx to hold the bottombar frame"));
  EXPECT_EQ(readFile(docs / "browser.kvbx"), kHistoryFrame);
  EXPECT_EQ(readFile(docs / "setting.kvbx"), kBottombarFrame);
  EXPECT_TRUE(fs::exists(docs / "browser.lock"));
  EXPECT_TRUE(fs::exists(docs / "setting.lock"));
  // Closed as a person closes it: a clean end (a critical on the way out would abort it).
  EXPECT_EQ(closeAndWait(first, window), 0) << stderrOf("first");

  // The second run finds both keys and writes nothing. Box "setting" is opened by the page, which
  // empties its lock file anew; past that point any write would follow at once.
  fs::remove(docs / "setting.lock");
  Child& second = launch("second");
  ASSERT_TRUE(waitFor([&] { return fs::exists(docs / "setting.lock"); }, 60s,
                      "the second run to open box \"setting\""));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(second.stop());
  EXPECT_EQ(readFile(docs / "browser.kvbx"), kHistoryFrame);
  EXPECT_EQ(readFile(docs / "setting.kvbx"), kBottombarFrame);
}

// The window goes with its screens in every state it can be closed in, without a critical (which
// would abort the program) and with status 0.
TEST_F(TavrinBlackBox, ClosingTheWindowEndsCleanlyDuringTheIntroAndFromThePagesKeys) {
  {
    SCOPED_TRACE("the close button during the intro");
    Child& app = launch("intro");
    Window window = 0;
    ASSERT_TRUE(waitForWindow(app, window));
    EXPECT_EQ(closeAndWait(app, window), 0) << stderrOf("intro");
  }
  {
    // From inside a key handler of the page screen, which goes with the window.
    SCOPED_TRACE("Ctrl+W on the page");
    Child& app = launch("page");
    Window window = 0;
    ASSERT_TRUE(waitForWindow(app, window));
    ASSERT_TRUE(waitFor(
        [&] {
          auto shot = screen.capture(window);
          return shot && shot->share(kBrand) < 0.05 && shot->lightShare() > 0.5;
        },
        30s, "the page screen"));
    if (!screen.pressKeys(window, {XK_Control_L, XK_w})) GTEST_SKIP() << "no XTEST to press keys";
    EXPECT_EQ(waitForExit(app, "the program to end after Ctrl+W"), 0) << stderrOf("page");
  }
}

TEST_F(TavrinBlackBox, StartUpFailuresPrintOneLineAndShowItInAWindowUntilClosed) {
  struct Case {
    const char* name;
    std::function<std::map<std::string, std::string>()> env;
    std::string line;
    bool display;
  };
  const Case cases[] = {
      {"documents path under a plain file",
       [&] {
         std::ofstream(root / "not-a-directory") << "x";
         return std::map<std::string, std::string>{{"HOME", (root / "not-a-directory").string()}};
       },
       "tavrin: Unable to open box \"browser\" in " + (root / "not-a-directory").string() +
           "/Documents: ",
       true},
      {"no home at all",
       [] {
         return std::map<std::string, std::string>{{"HOME", ""}};
       },
       "tavrin: Unable to get application documents directory", true},
      {"no home and no display",
       [] {
         return std::map<std::string, std::string>{{"HOME", ""}, {"DISPLAY", ""}};
       },
       "tavrin: Unable to get application documents directory", false},
      {"no display, though start-up itself works",
       [] {
         return std::map<std::string, std::string>{{"DISPLAY", ""}};
       },
       "tavrin: Unable to open a window: no display can be opened", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "case" + std::to_string(&c - cases);
    Child& app = launch(name, c.env());
    if (c.display) {
      // Launched from the desktop nobody reads standard error: a window says it.
      Window window = 0;
      ASSERT_TRUE(waitForWindow(app, window));
      std::optional<XServer::Shot> shot;
      ASSERT_TRUE(waitFor(
          [&] {
            shot = screen.capture(window);
            return shot && shot->lightShare() > 0.5;
          },
          30s, "the failure window to be drawn"));
      // Dark text on the light window: more than a blank window shows.
      size_t dark = 0;
      for (uint32_t p : shot->rgb) dark += ((p >> 16) & 0xFF) < 100 && (p & 0xFF) < 100;
      shot->savePpm("tavrin-failure-" + name + ".ppm");
      EXPECT_GT(dark, 200u) << "no text in the failure window (see tavrin-failure-" << name
                            << ".ppm)";
      EXPECT_LT(shot->share(kBrand), 0.05) << "the intro showed";
      EXPECT_FALSE(app.exitStatus().has_value()) << "ended before its window was closed";
      EXPECT_EQ(closeAndWait(app, window), 1);
    } else {
      EXPECT_EQ(waitForExit(app, "the program to give up"), 1);
      EXPECT_TRUE(screen.windowsOf(app.pid()).empty());
    }
    const auto lines = linesStartingWith(stderrOf(name), "tavrin:");
    ASSERT_EQ(lines.size(), 1u) << stderrOf(name);
    EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
  }
}

// The web engine comes from a module loaded after the intro's first frame. A program without it
// shows the intro, then says what is missing, as a failed start does, and ends with status 1.
TEST_F(TavrinBlackBox, WithoutItsWebModuleTheIntroGivesWayToAFailureWindow) {
  const fs::path alone = root / "alone";
  fs::create_directories(alone);
  fs::copy_file(TAVRIN_BINARY, alone / "tavrin");
  Child& app = launch("alone", {}, Bus::Private, (alone / "tavrin").string());
  ASSERT_TRUE(waitFor([&] { return !linesStartingWith(stderrOf("alone"), "tavrin:").empty(); }, 60s,
                      "the program to say that its web module is missing"));
  const auto lines = linesStartingWith(stderrOf("alone"), "tavrin:");
  ASSERT_EQ(lines.size(), 1u) << stderrOf("alone");
  EXPECT_EQ(lines[0].rfind("tavrin: Unable to find the web engine module (looked for " +
                               (alone / "libtavrin-web.so").string(),
                           0),
            0u)
      << lines[0];

  // The intro's window is gone; the one left says it.
  Window window = 0;
  std::optional<XServer::Shot> shot;
  ASSERT_TRUE(waitFor(
      [&] {
        auto ws = screen.windowsOf(app.pid());
        if (ws.size() != 1) return false;
        window = ws.front();
        shot = screen.capture(window);
        return shot && shot->lightShare() > 0.5;
      },
      30s, "one window, the failure window, drawn"));
  shot->savePpm("tavrin-failure-alone.ppm");
  EXPECT_LT(shot->share(kBrand), 0.05) << "the intro still shows (see tavrin-failure-alone.ppm)";
  // Past the second after which the intro would have handed over to the page: the hand-over
  // finds no window, and nothing else happens (it used the gone window's navigator).
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(app.exitStatus().has_value()) << "ended before its window was closed";
  EXPECT_EQ(closeAndWait(app, window), 1);
  EXPECT_TRUE(fs::exists(home / "Documents" / "browser.kvbx"));
}

TEST_F(TavrinBlackBox, AnUnreadableBoxFileIsMovedAsideOnRequestAndTheProgramStartsAnew) {
  const fs::path docs = useDocumentsDir("Documents");
  fs::create_directories(docs);
  const fs::path file = docs / "browser.kvbx";
  const Bytes unreadable = unreadableFrame();
  writeFile(file, unreadable);

  // Without a display the line says which file to move; nothing is moved.
  Child& headless = launch("headless", {{"DISPLAY", ""}});
  EXPECT_EQ(waitForExit(headless, "the program without a display to give up"), 1);
  auto lines = linesStartingWith(stderrOf("headless"), "tavrin:");
  ASSERT_EQ(lines.size(), 1u) << stderrOf("headless");
  EXPECT_NE(lines[0].find(file.string() + " cannot be read by this version of Tavrin"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("move that file aside"), std::string::npos) << lines[0];
  EXPECT_EQ(readFile(file), unreadable);
  EXPECT_TRUE(filesStartingWith(docs, "browser.kvbx.").empty());

  // With a display, the window offers the way out; its button has the keyboard.
  Child& app = launch("app");
  Window failure = 0;
  ASSERT_TRUE(waitForWindow(app, failure));
  ASSERT_TRUE(waitFor([&] { return !linesStartingWith(stderrOf("app"), "tavrin:").empty(); }, 30s,
                      "the line on standard error"));
  EXPECT_EQ(linesStartingWith(stderrOf("app"), "tavrin:"), lines);
  std::optional<XServer::Shot> shot;
  ASSERT_TRUE(waitFor(
      [&] {
        shot = screen.capture(failure);
        return shot && shot->lightShare() > 0.5;
      },
      30s, "the failure window to be drawn"));
  shot->savePpm("tavrin-unreadable.ppm");
  // The window's text is the line's, less the prefix: copied from it as a person copies the path.
  if (!screen.pressKeys(failure, {XK_Shift_L, XK_Tab})) GTEST_SKIP() << "no XTEST to press keys";
  screen.pressKeys(failure, {XK_Control_L, XK_a});
  screen.pressKeys(failure, {XK_Control_L, XK_c});
  std::string copied;
  EXPECT_TRUE(waitFor(
      [&] {
        copied = screen.clipboardText();
        return !copied.empty();
      },
      20s, "the window's text on the clipboard"));
  EXPECT_EQ("tavrin: " + copied, lines[0]);
  // Back to the way out, which has the keyboard first, and take it.
  screen.pressKey(failure, XK_Tab);
  screen.pressKey(failure, XK_Return);

  std::vector<fs::path> moved;
  ASSERT_TRUE(waitFor(
      [&] {
        moved = filesStartingWith(docs, "browser.kvbx.unreadable-");
        return !moved.empty();
      },
      30s, "browser.kvbx to be moved aside"));
  ASSERT_EQ(moved.size(), 1u);
  const std::string stamp =
      moved[0].filename().string().substr(std::string("browser.kvbx.unreadable-").size());
  EXPECT_EQ(stamp.size(), 16u) << stamp;  // 20260102T030405Z
  EXPECT_EQ(stamp.find_first_not_of("0123456789TZ"), std::string::npos) << stamp;
  EXPECT_EQ(readFile(moved[0]), unreadable) << "the moved file changed";

  // Start-up runs again: the intro shows and the box is seeded anew.
  Window window = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        for (Window w : screen.windowsOf(app.pid())) {
          shot = screen.capture(w);
          if (shot && shot->share(kBrand) > 0.5) {
            window = w;
            return true;
          }
        }
        return false;
      },
      60s, "the intro after the file was moved aside"));
  ASSERT_TRUE(waitFor([&] { return readFile(file) == kHistoryFrame; }, 30s,
                      "browser.kvbx to be seeded anew"));
  EXPECT_EQ(linesStartingWith(stderrOf("app"), "tavrin:").size(), 1u) << stderrOf("app");
  EXPECT_EQ(closeAndWait(app, window), 0) << "a start-up that came right ends as any other";
}

TEST_F(TavrinBlackBox, WithoutASessionBusASecondCopyStopsAtTheBoxLockAndSaysWhy) {
  Child& first = launch("first", {}, Bus::NoBus);
  Window window = 0;
  ASSERT_TRUE(waitForWindow(first, window));

  Child& second = launch("second", {}, Bus::NoBus);
  Window failure = 0;
  ASSERT_TRUE(waitForWindow(second, failure)) << stderrOf("second");
  const auto lines = linesStartingWith(stderrOf("second"), "tavrin:");
  ASSERT_EQ(lines.size(), 1u) << stderrOf("second");
  EXPECT_NE(lines[0].find("another copy of Tavrin is running"), std::string::npos) << lines[0];
  EXPECT_EQ(closeAndWait(second, failure), 1);
  EXPECT_FALSE(first.exitStatus().has_value()) << "the first copy ended";
}

TEST_F(TavrinBlackBox, WithASessionBusASecondLaunchGoesToTheRunningCopy) {
  Child& first = launch("first");
  Window window = 0;
  ASSERT_TRUE(waitForWindow(first, window));

  Child& second = launch("second");
  EXPECT_EQ(waitForExit(second, "the second launch to hand over and end"), 0) << stderrOf("second");
  EXPECT_TRUE(linesStartingWith(stderrOf("second"), "tavrin:").empty()) << stderrOf("second");

  // So does a launch from where no display can be opened.
  Child& third = launch("third", {{"DISPLAY", ""}});
  EXPECT_EQ(waitForExit(third, "the launch without a display to hand over and end"), 0)
      << stderrOf("third");
  EXPECT_TRUE(linesStartingWith(stderrOf("third"), "tavrin:").empty()) << stderrOf("third");

  EXPECT_FALSE(first.exitStatus().has_value()) << "the first copy ended";
  EXPECT_EQ(screen.windowsOf(first.pid()).size(), 1u);
}

// Most desktops run Wayland: the same program under a headless Wayland compositor, its screen
// read through the compositor's screenshot tool.
TEST_F(TavrinBlackBox, UnderWaylandThePageShowsAndBothBoxesAreWritten) {
  if (access(kWeston, X_OK) != 0) GTEST_SKIP() << "no " << kWeston << " to run Wayland on";
  const fs::path docs = useDocumentsDir("Documents");
  const fs::path shots = root / "shots";
  fs::create_directories(shots);
  children.push_back(std::make_unique<Child>(
      std::vector<std::string>{kWeston, "--backend=headless-backend.so", "--use-pixman",
                               "--socket=tavrin-wayland", "--width=1280", "--height=800",
                               "--idle-time=0", "--debug"},
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", (root / "run").string()},
                                         {"WAYLAND_DISPLAY", ""}},
      root / "weston.out", root / "weston.err"));
  ASSERT_TRUE(waitFor([&] { return fs::exists(root / "run" / "tavrin-wayland"); }, 30s,
                      "the compositor to listen"));

  Child& app = launch("app", {{"WAYLAND_DISPLAY", "tavrin-wayland"}, {"DISPLAY", ""}});
  // The screen as the compositor shows it, through its screenshot tool and ImageMagick.
  auto capture = [&]() -> std::optional<XServer::Shot> {
    for (const auto& f : fs::directory_iterator(shots)) fs::remove(f.path());
    {
      Child tool(
          {"/bin/sh", "-c",
           "cd \"$0\" && weston-screenshooter && convert wayland-screenshot-*.png "
           "-depth 8 screen.ppm",
           shots.string()},
          {{"XDG_RUNTIME_DIR", (root / "run").string()}, {"WAYLAND_DISPLAY", "tavrin-wayland"}},
          root / "shot.out", root / "shot.err");
      if (!waitFor([&] { return tool.exitStatus().has_value(); }, 20s, "a screenshot")) {
        return std::nullopt;
      }
    }
    std::ifstream in(shots / "screen.ppm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    if (!(in >> magic >> w >> h >> max) || magic != "P6" || max != 255) return std::nullopt;
    in.get();
    XServer::Shot shot{w, h, {}};
    std::vector<unsigned char> px(size_t(w) * h * 3);
    if (!in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size())))
      return std::nullopt;
    for (size_t i = 0; i < px.size(); i += 3) {
      shot.rgb.push_back((uint32_t(px[i]) << 16) | (uint32_t(px[i + 1]) << 8) | px[i + 2]);
    }
    return shot;
  };
  // The window (1024 x 768 of the 1280 x 800 screen) shows the light page screen.
  std::optional<XServer::Shot> shot;
  ASSERT_TRUE(waitFor(
      [&] {
        shot = capture();
        return shot && shot->lightShare() > 0.5 && shot->share(kBrand) < 0.05;
      },
      90s, "the page screen on the Wayland display"));
  shot->savePpm("tavrin-wayland-page.ppm");
  ASSERT_TRUE(waitFor([&] { return readFile(docs / "setting.kvbx").size() >= 29; }, 30s,
                      "setting.kvbx to hold the bottombar frame"));
  EXPECT_EQ(readFile(docs / "browser.kvbx"), kHistoryFrame);
  EXPECT_EQ(readFile(docs / "setting.kvbx"), kBottombarFrame);
  EXPECT_FALSE(app.exitStatus().has_value()) << stderrOf("app");
}

// The documents folder on a full disk: the program starts and shows its page as always. The
// boxes' writes at start fail and leave both files as they were (absent ones empty), and once
// there is room again the next start reads them without repair and writes what it missed.
TEST_F(TavrinBlackBox, OnAFullDiskItStartsAndLeavesBothBoxFilesAsTheyWere) {
  if (!FullDisk::available()) {
    GTEST_SKIP() << "needs a mount namespace of its own (ctest's blackbox.full_disk)";
  }
  struct Case {
    const char* name;
    const char* options;     // of the folder's tmpfs
    Bytes browser, setting;  // the files before; empty for none
    bool locks;              // whether the lock files of an earlier run are there
    bool wholeHome;          // the home folder is the full disk, not only the documents folder
  };
  const Case cases[] = {
      {"the first start", "size=64k", {}, {}, false, false},
      {"files ending on a full page", "size=64k", pageEndingInNull("history"),
       pageEndingInNull("bottombar"), false, false},
      // The folder, four files of an earlier run and the filler: not one more file can be made.
      {"no room for another file either", "size=64k,nr_inodes=6", pageEndingInNull("history"),
       pageEndingInNull("bottombar"), true, false},
      // The web engine's data and the window's state, kept under the home folder, find no room
      // either.
      {"the whole home full", "size=64k", {}, {}, false, true},
  };
  const fs::path docs = home / "Documents";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "case" + std::to_string(&c - cases);
    fs::create_directories(docs);
    {
      const fs::path full = c.wholeHome ? home : docs;
      FullDisk disk(full.string(), c.options);
      ASSERT_EQ(disk.error(), "");
      fs::create_directories(docs);
      if (!c.browser.empty()) writeFile(docs / "browser.kvbx", c.browser);
      if (!c.setting.empty()) writeFile(docs / "setting.kvbx", c.setting);
      if (c.locks) {
        writeFile(docs / "browser.lock", {});
        writeFile(docs / "setting.lock", {});
      }
      ASSERT_EQ(readFile(docs / "setting.kvbx"), c.setting);
      ASSERT_GE(disk.fill("filler"), 0);

      Child& app = launch(name + "-full");
      Window window = 0;
      ASSERT_TRUE(waitForWindow(app, window));
      std::optional<XServer::Shot> shot;
      ASSERT_TRUE(waitFor(
          [&] {
            shot = screen.capture(window);
            return shot && shot->share(kBrand) > 0.95;
          },
          30s, "the intro screen"));
      // "bottombar" is written as soon as the page has opened box "setting", before it is drawn.
      ASSERT_TRUE(waitFor(
          [&] {
            shot = screen.capture(window);
            return fs::exists(docs / "setting.lock") && shot && shot->share(kBrand) < 0.05 &&
                   shot->lightShare() > 0.5;
          },
          60s, "the light page screen after the intro"));
      shot->savePpm("tavrin-full-disk-" + name + ".ppm");
      EXPECT_TRUE(linesStartingWith(stderrOf(name + "-full"), "tavrin:").empty())
          << stderrOf(name + "-full");
      EXPECT_EQ(closeAndWait(app, window), 0) << stderrOf(name + "-full");
      EXPECT_EQ(readFile(docs / "browser.kvbx"), c.browser);
      EXPECT_EQ(readFile(docs / "setting.kvbx"), c.setting);
      EXPECT_FALSE(fs::exists(docs / "browser.kvbxc") || fs::exists(docs / "setting.kvbxc"));
      fs::remove(full / "filler");

      Child& next = launch(name + "-room");
      ASSERT_TRUE(waitForWindow(next, window));
      ASSERT_TRUE(waitFor([&] { return readFile(docs / "setting.kvbx").size() > c.setting.size(); },
                          60s, "the next start to write \"bottombar\""));
      EXPECT_EQ(closeAndWait(next, window), 0) << stderrOf(name + "-room");
      EXPECT_EQ(readFile(docs / "browser.kvbx"), concat(c.browser, kHistoryFrame));
      EXPECT_EQ(readFile(docs / "setting.kvbx"), concat(c.setting, kBottombarFrame));
      EXPECT_EQ(readText(root / (name + "-room.out")).find("Recovering"), std::string::npos)
          << readText(root / (name + "-room.out"));
    }
    fs::remove_all(docs);
  }
}

}  // namespace
