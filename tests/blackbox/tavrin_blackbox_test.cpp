// The built program as a person starts it, on the display the test runs under: what its window
// shows, the box files it leaves, and how it fails. Each run gets a throw-away home.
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
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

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

// Polls `done` until it holds or the deadline passes.
::testing::AssertionResult waitFor(const std::function<bool()>& done, std::chrono::seconds timeout,
                                   const std::string& what) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) {
      return ::testing::AssertionFailure()
             << "timed out after " << timeout.count() << " s waiting for " << what;
    }
    std::this_thread::sleep_for(10ms);
  }
  return ::testing::AssertionSuccess();
}

// Processes still alive in a process group (zombies do not count).
std::vector<pid_t> aliveInGroup(pid_t pgid) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readText(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    if (group == pgid && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

// A child process in its own process group, with the environment given and its output in files.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const fs::path& out, const fs::path& err) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v.empty()) {
        all.erase(k);
      } else {
        all[k] = v;
      }
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& s : argvCopy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Child() { stop(); }

  pid_t pid() const { return pid_; }

  // The exit status once the process has ended by itself, polled.
  std::optional<int> exitStatus() {
    if (!status_ && pid_ > 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    }
    return status_;
  }

  // Ends the process by its id and waits until every process it started has gone too (the
  // engine's helpers leave when their parent has). Anything still there at the end is killed.
  ::testing::AssertionResult stop() {
    if (pid_ <= 0) return ::testing::AssertionSuccess();
    const pid_t pid = pid_;
    pid_ = -1;
    if (!status_) {
      kill(pid, SIGTERM);
      const auto deadline = Clock::now() + 10s;
      int st = 0;
      while (waitpid(pid, &st, WNOHANG) != pid) {
        if (Clock::now() > deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &st, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
    auto gone = waitFor([&] { return aliveInGroup(pid).empty(); }, 20s,
                        "the helpers of process " + std::to_string(pid) + " to end");
    if (!gone) {
      for (pid_t p : aliveInGroup(pid)) kill(p, SIGKILL);
    }
    return gone;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Reads the X server the test runs on.
class XServer {
 public:
  XServer() : display_(XOpenDisplay(nullptr)) {}
  ~XServer() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The shown top-level windows titled "Tavrin" of process `pid`.
  std::vector<Window> windowsOf(pid_t pid) {
    std::vector<Window> out;
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(display_, children[i], &attrs) || attrs.map_state != IsViewable)
        continue;
      if (windowPid(children[i], pidAtom) != pid) continue;
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        if (std::string(name) == "Tavrin") out.push_back(children[i]);
        XFree(name);
      }
    }
    if (children) XFree(children);
    return out;
  }

  struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel

    // The share of light pixels (every channel above 200).
    double lightShare() const {
      if (rgb.empty()) return 0;
      size_t n = 0;
      for (uint32_t p : rgb)
        n += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200;
      return static_cast<double>(n) / static_cast<double>(rgb.size());
    }
    // The share of pixels of exactly this colour.
    double share(uint32_t colour) const {
      if (rgb.empty()) return 0;
      size_t n = 0;
      for (uint32_t p : rgb) n += p == colour;
      return static_cast<double>(n) / static_cast<double>(rgb.size());
    }
    void savePpm(const fs::path& path) const {
      std::ofstream out(path, std::ios::binary);
      out << "P6\n" << width << " " << height << "\n255\n";
      for (uint32_t p : rgb) {
        const char px[3] = {char(p >> 16), char(p >> 8), char(p)};
        out.write(px, 3);
      }
    }
  };

  std::optional<Shot> capture(Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display_, w, &attrs)) return std::nullopt;
    XImage* image = XGetImage(display_, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Shot shot{attrs.width, attrs.height, {}};
    shot.rgb.reserve(size_t(attrs.width) * attrs.height);
    for (int y = 0; y < attrs.height; ++y) {
      for (int x = 0; x < attrs.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const uint32_t r = (p & image->red_mask) >> 16, g = (p & image->green_mask) >> 8,
                       b = p & image->blue_mask;
        shot.rgb.push_back((r << 16) | (g << 8) | b);
      }
    }
    XDestroyImage(image);
    return shot;
  }

 private:
  long windowPid(Window w, Atom pidAtom) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display_, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1) {
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
  }

  Display* display_;
};

constexpr uint32_t kBrand = 0x2B3244;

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
  }

  void TearDown() override {
    // Newest first: the program before the bus it may use.
    for (auto it = children.rbegin(); it != children.rend(); ++it) EXPECT_TRUE((*it)->stop());
    children.clear();
    if (!root.empty()) fs::remove_all(root);
  }

  // The documents directory named in the desktop's user-dirs.dirs, as a configured desktop has.
  fs::path useDocumentsDir(const std::string& relative) {
    std::ofstream(home / ".config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/" << relative << "\"\n";
    return home / relative;
  }

  // Starts the program with the throw-away home and no session bus (unless one is given).
  Child& launch(const std::string& name, std::map<std::string, std::string> env = {}) {
    std::map<std::string, std::string> base = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", ""},
        {"WAYLAND_DISPLAY", ""},
        {"GTK_A11Y", "none"},
        {"NO_AT_BRIDGE", "1"},
    };
    for (auto& [k, v] : env) base[k] = v;
    children.push_back(std::make_unique<Child>(std::vector<std::string>{TAVRIN_BINARY}, base,
                                               root / (name + ".out"), root / (name + ".err")));
    return *children.back();
  }

  std::string stderrOf(const std::string& name) { return readText(root / (name + ".err")); }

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

  XServer screen;
  fs::path root, home;
  std::vector<std::unique_ptr<Child>> children;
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

  // The intro fills the window with the brand colour; the page that follows does not.
  std::optional<XServer::Shot> shot;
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
        return shot && shot->share(kBrand) < 0.05;
      },
      30s, "the hand-over from the intro screen"));
  shot->savePpm("tavrin-page.ppm");
  // Where the unreachable home site draws nothing, the window's light background shows.
  EXPECT_GT(shot->lightShare(), 0.5) << "the page screen is not light (see tavrin-page.ppm)";

  // "history" is seeded at start-up, "bottombar" once the page has read its place.
  ASSERT_TRUE(waitFor([&] { return readFile(docs / "setting.kvbx").size() >= 29; }, 30s,
                      "setting.kvbx to hold the bottombar frame"));
  EXPECT_EQ(readFile(docs / "browser.kvbx"), kHistoryFrame);
  EXPECT_EQ(readFile(docs / "setting.kvbx"), kBottombarFrame);
  EXPECT_TRUE(fs::exists(docs / "browser.lock"));
  EXPECT_TRUE(fs::exists(docs / "setting.lock"));
  ASSERT_TRUE(first.stop());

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

TEST_F(TavrinBlackBox, StartUpFailuresPrintOneLineAndShowNoWindow) {
  struct Case {
    const char* name;
    std::function<std::map<std::string, std::string>()> env;
    std::string line;
  };
  const Case cases[] = {
      {"documents path under a plain file",
       [&] {
         std::ofstream(root / "not-a-directory") << "x";
         return std::map<std::string, std::string>{{"HOME", (root / "not-a-directory").string()}};
       },
       "tavrin: Unable to open box \"browser\" in " + (root / "not-a-directory").string() +
           "/Documents: "},
      {"no home at all",
       [] {
         return std::map<std::string, std::string>{{"HOME", ""}};
       },
       "tavrin: Unable to get application documents directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child& app = launch(c.name, c.env());
    bool windowSeen = false;
    ASSERT_TRUE(waitFor(
        [&] {
          windowSeen = windowSeen || !screen.windowsOf(app.pid()).empty();
          return app.exitStatus().has_value();
        },
        60s, "the program to give up"));
    const int status = *app.exitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "status " << status;
    EXPECT_FALSE(windowSeen);
    const auto lines = linesStartingWith(stderrOf(c.name), "tavrin:");
    ASSERT_EQ(lines.size(), 1u) << stderrOf(c.name);
    EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
  }
}

TEST_F(TavrinBlackBox, WithoutASessionBusASecondCopyStopsAtTheBoxLockAndSaysWhy) {
  Child& first = launch("first");
  Window window = 0;
  ASSERT_TRUE(waitForWindow(first, window));

  Child& second = launch("second");
  ASSERT_TRUE(
      waitFor([&] { return second.exitStatus().has_value(); }, 60s, "the second copy to give up"));
  EXPECT_NE(WEXITSTATUS(*second.exitStatus()), 0);
  const auto lines = linesStartingWith(stderrOf("second"), "tavrin:");
  ASSERT_EQ(lines.size(), 1u) << stderrOf("second");
  EXPECT_NE(lines[0].find("another copy of Tavrin is running"), std::string::npos) << lines[0];
  EXPECT_FALSE(first.exitStatus().has_value()) << "the first copy ended";
}

TEST_F(TavrinBlackBox, WithASessionBusASecondLaunchGoesToTheRunningCopy) {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon to run a bus";
  const std::string address = "unix:path=" + (root / "run" / "bus").string();
  children.push_back(std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=" + address},
      std::map<std::string, std::string>{}, root / "bus.out", root / "bus.err"));
  ASSERT_TRUE(
      waitFor([&] { return fs::exists(root / "run" / "bus"); }, 30s, "the session bus to listen"));

  Child& first = launch("first", {{"DBUS_SESSION_BUS_ADDRESS", address}});
  Window window = 0;
  ASSERT_TRUE(waitForWindow(first, window));

  Child& second = launch("second", {{"DBUS_SESSION_BUS_ADDRESS", address}});
  ASSERT_TRUE(waitFor([&] { return second.exitStatus().has_value(); }, 60s,
                      "the second launch to hand over and end"));
  EXPECT_TRUE(WIFEXITED(*second.exitStatus()) && WEXITSTATUS(*second.exitStatus()) == 0)
      << stderrOf("second");
  EXPECT_TRUE(linesStartingWith(stderrOf("second"), "tavrin:").empty()) << stderrOf("second");
  EXPECT_FALSE(first.exitStatus().has_value()) << "the first copy ended";
  EXPECT_EQ(screen.windowsOf(first.pid()).size(), 1u);
}

}  // namespace
