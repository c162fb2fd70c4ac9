// Downloads from the web page screen with the real engine: where files go, what is left when a
// download fails, the notice a person sees and its buttons (run under Xvfb).
#include <cairo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/full_disk.h"
#include "support/keyboard.h"
#include "support/xdg_handlers.h"
#include "web_page_fixture.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FullDisk;
using testing::html;
using testing::kLoadTimeout;
using testing::TestPage;
using testing::waitUntil;
using testing::XdgHandlerSandbox;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry of the folder, hidden ones too, with the contents of the regular files.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename().string()] = e.is_regular_file() ? readFile(e.path()) : "<folder>";
  }
  return out;
}

// What a handler was given, as a path: GIO hands local files to a "%u" handler as paths.
fs::path asPath(const std::string& recorded) {
  std::string path = recorded;
  if (recorded.rfind("file://", 0) == 0) {
    g_autofree char* p = g_filename_from_uri(recorded.c_str(), nullptr, nullptr);
    path = p != nullptr ? p : "";
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

TestPage attachment(const std::string& name, std::string body) {
  return {200,
          "application/octet-stream",
          std::move(body),
          {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}};
}

// A file manager on the session bus that records the items it is asked to show.
class FakeFileManager {
 public:
  FakeFileManager() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    info_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          GVariantIter* uris = nullptr;
          g_variant_get(parameters, "(as&s)", &uris, nullptr);
          for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) {
            static_cast<FakeFileManager*>(self)->shown.emplace_back(uri);
          }
          g_variant_iter_free(uris);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    object_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
      owned = result == 1 /* PRIMARY_OWNER */;
    }
  }
  ~FakeFileManager() {
    if (bus_ == nullptr) return;
    if (owned) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", kName), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    }
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  bool owned = false;
  std::vector<std::string> shown;

 private:
  static constexpr const char* kName = "org.freedesktop.FileManager1";
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
};

using Notice = DownloadsState::Notice;

// A notice's card on the screen.
struct Card {
  Gtk::Widget* box = nullptr;
  std::string name;
  std::string status;
  std::map<std::string, Gtk::Button*> buttons;  // by label ("Open", ...); visible ones only
};

class DownloadsTest : public testing::WebPageFixture {
 protected:
  // GLib reads the XDG directories once per process, before GTK starts. The recorder of the
  // "file" scheme stands in for every application a file or folder could be opened with.
  static void SetUpTestSuite() {
    // A session bus of this program's own: the fake file manager below must not answer, or be
    // taken for, another test program's on a shared bus.
    const std::string display = g_getenv("DISPLAY") != nullptr ? g_getenv("DISPLAY") : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (!display.empty()) g_setenv("DISPLAY", display.c_str(), TRUE);  // up() takes it away
    handlers_ = new XdgHandlerSandbox({"file"});
    downloads_ = new fs::path(fs::path(handlers_->root()) / "Downloads");
    std::ofstream(fs::path(handlers_->root()) / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads_->string() << "\"\n";
    g_reload_user_special_dirs_cache();
  }
  static void TearDownTestSuite() {
    delete downloads_;
    delete handlers_;
    handlers_ = nullptr;
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  void SetUp() override { fs::remove_all(*downloads_); }

  static const fs::path& downloads() { return *downloads_; }

  WebPage& openLinks(const std::string& body) {
    site_.setPage("/", html(body));
    WebPage& page = open(site_.url("/"));
    EXPECT_TRUE(waitForLoaded(page, "the page of links"));
    return page;
  }

  void click(WebPage& page, const std::string& id) {
    eval(page, "document.getElementById('" + id + "').click(); 0");
  }

  static void walk(Gtk::Widget& w, const std::function<void(Gtk::Widget&)>& visit) {
    visit(w);
    for (auto* c = w.get_first_child(); c != nullptr; c = c->get_next_sibling()) walk(*c, visit);
  }

  static std::vector<Notice> notices(WebPage& page) { return page.downloads().state().notices(); }

  std::vector<Card> cards(WebPage& page) {
    std::vector<Card> out;
    walk(page.widget(), [&](Gtk::Widget& w) {
      if (!w.has_css_class("tavrin-download") || !w.get_visible()) return;
      Card n;
      n.box = &w;
      walk(w, [&](Gtk::Widget& inner) {
        if (auto* l = dynamic_cast<Gtk::Label*>(&inner)) {
          if (l->has_css_class("tavrin-download-name")) n.name = l->get_text();
          if (l->has_css_class("tavrin-download-status")) n.status = l->get_text();
        }
        if (auto* b = dynamic_cast<Gtk::Button*>(&inner); b != nullptr && b->get_visible()) {
          const Glib::ustring label = b->get_label();
          n.buttons[label.empty() ? b->get_tooltip_text().raw() : label.raw()] = b;
        }
      });
      out.push_back(n);
    });
    return out;
  }

  // Waits until `count` notices have ended (saved or not) and returns them.
  std::vector<Notice> waitForEnded(WebPage& page, std::size_t count) {
    std::vector<Notice> got;
    const bool ended = waitUntil(
        [&] {
          got = notices(page);
          std::size_t n = 0;
          for (const Notice& x : got) n += x.canDismiss;
          return n >= count;
        },
        kLoadTimeout, std::to_string(count) + " ended download(s)");
    EXPECT_TRUE(ended);
    return got;
  }

  // Saves what the screen shows as a PNG when TAVRIN_DOWNLOADS_SHOT names a folder.
  void screenshot(WebPage& page, const std::string& name) {
    const char* dir = std::getenv("TAVRIN_DOWNLOADS_SHOT");
    if (dir == nullptr) return;
    const std::string file = std::string(dir) + "/" + name + ".png";
    int width = 0, height = 0;
    std::vector<testing::Rgb> shot = capture(page, width, height);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const testing::Rgb& p = shot[static_cast<size_t>(y) * width + x];
        reinterpret_cast<uint32_t*>(data + y * stride)[x] =
            static_cast<uint32_t>((p.r << 16) | (p.g << 8) | p.b);
      }
    }
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, file.c_str());
    cairo_surface_destroy(s);
  }

  static GTestDBus* bus_;
  static XdgHandlerSandbox* handlers_;
  static fs::path* downloads_;
};

GTestDBus* DownloadsTest::bus_ = nullptr;

XdgHandlerSandbox* DownloadsTest::handlers_ = nullptr;
fs::path* DownloadsTest::downloads_ = nullptr;

TEST_F(DownloadsTest, AnExistingFileStaysByteIdenticalAndEachDownloadGetsANewName) {
  fs::create_directories(downloads());
  std::ofstream(downloads() / "README.md") << "my own notes\n";
  site_.setPage("/files/README.md", attachment("README.md", "the site's readme\n"));
  WebPage& page = openLinks("<a id=get href='/files/README.md'>get</a>");

  // Clicked three times, as in the report of a file deleted on every other click.
  for (std::size_t i = 1; i <= 3; ++i) {
    click(page, "get");
    waitForEnded(page, i);
  }
  EXPECT_EQ(contents(downloads()), (std::map<std::string, std::string>{
                                       {"README.md", "my own notes\n"},
                                       {"README (1).md", "the site's readme\n"},
                                       {"README (2).md", "the site's readme\n"},
                                       {"README (3).md", "the site's readme\n"},
                                   }));
  std::vector<Notice> shown = notices(page);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].title, "README (3).md");
}

// An empty file is a file: the engine makes it, and it is saved as it is.
TEST_F(DownloadsTest, AnEmptyFileIsSavedEmpty) {
  site_.setPage("/empty", attachment("empty.txt", ""));
  WebPage& page = openLinks("<a id=get href='/empty'>get</a>");
  click(page, "get");
  waitForEnded(page, 1);
  EXPECT_EQ(contents(downloads()), (std::map<std::string, std::string>{{"empty.txt", ""}}));
  std::vector<Notice> shown = notices(page);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].status.rfind("Saved in ", 0), 0u) << shown[0].status;
}

TEST_F(DownloadsTest, TwoDownloadsOfOneNameAtOnceGetTwoNames) {
  site_.setPage("/a", attachment("report.pdf", "first"));
  site_.setPage("/b", attachment("report.pdf", "second"));
  // Two frames, each of which turns into a download as soon as the page loads.
  site_.setPage("/", html("<iframe src='/a'></iframe><iframe src='/b'></iframe>"));
  WebPage& page = open(site_.url("/"));
  waitForEnded(page, 2);

  const auto files = contents(downloads());
  ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
  ASSERT_TRUE(files.count("report.pdf") && files.count("report (1).pdf"));
  EXPECT_EQ(std::multiset<std::string>({files.at("report.pdf"), files.at("report (1).pdf")}),
            std::multiset<std::string>({"first", "second"}));
}

TEST_F(DownloadsTest, ADownloadThatBreaksOffLeavesNothingAndSaysWhy) {
  fs::create_directories(downloads());
  std::ofstream(downloads() / "big.bin") << "mine";
  site_.setDroppingPage("/big", attachment("big.bin", std::string(256 * 1024, 'x')), 64 * 1024, 1s);
  WebPage& page = openLinks("<a id=get href='/big'>get</a>");
  click(page, "get");
  // Under way: the part that came, of the whole, and a way to stop it.
  EXPECT_TRUE(waitUntil(
      [&] {
        std::vector<Notice> now = notices(page);
        // As "65.5 kB of 262.1 kB", in the desktop's way of writing sizes.
        return now.size() == 1 && now[0].status.find(" of ") != std::string::npos &&
               now[0].status.find("262") != std::string::npos && now[0].canCancel;
      },
      kLoadTimeout, "the part before the drop"));
  screenshot(page, "under-way");

  std::vector<Notice> shown = waitForEnded(page, 1);
  ASSERT_EQ(shown.size(), 1u);
  screenshot(page, "broken-off");
  EXPECT_EQ(shown[0].title, "big (1).bin");
  EXPECT_NE(shown[0].status.find("connection was lost"), std::string::npos) << shown[0].status;
  EXPECT_FALSE(shown[0].canOpen);
  EXPECT_EQ(contents(downloads()), (std::map<std::string, std::string>{{"big.bin", "mine"}}));
}

TEST_F(DownloadsTest, ACancelledDownloadLeavesNothing) {
  // A server that stalls after a quarter of the file.
  site_.setDroppingPage("/big", attachment("big.bin", std::string(256 * 1024, 'x')), 64 * 1024,
                        kLoadTimeout);
  WebPage& page = openLinks("<a id=get href='/big'>get</a>");
  click(page, "get");
  ASSERT_TRUE(waitUntil(
      [&] {
        std::vector<Notice> now = notices(page);
        return now.size() == 1 && now[0].status.find(" of ") != std::string::npos;
      },
      kLoadTimeout, "data to arrive"));
  std::vector<Card> shownCards = cards(page);
  ASSERT_EQ(shownCards.size(), 1u);
  ASSERT_EQ(shownCards[0].buttons.count("Cancel"), 1u);
  shownCards[0].buttons.at("Cancel")->activate();

  std::vector<Notice> shown = waitForEnded(page, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].status, "Cancelled");
  EXPECT_EQ(contents(downloads()), (std::map<std::string, std::string>{}));
}

TEST_F(DownloadsTest, ADownloadUnderWayWhenTheScreenGoesLeavesNothing) {
  site_.setDroppingPage("/big", attachment("big.bin", std::string(256 * 1024, 'x')), 64 * 1024,
                        kLoadTimeout);
  WebPage& page = openLinks("<a id=get href='/big'>get</a>");
  click(page, "get");
  ASSERT_TRUE(waitUntil(
      [&] {
        std::vector<Notice> now = notices(page);
        return now.size() == 1 && now[0].status.find(" of ") != std::string::npos;
      },
      kLoadTimeout, "data to arrive"));
  ASSERT_EQ(contents(downloads()).size(), 2u);  // the held name and the work folder

  // Another screen takes the window; nobody is left to finish the download.
  site_.setPage("/next", html("<p>next"));
  open(site_.url("/next"));
  EXPECT_TRUE(waitUntil([&] { return contents(downloads()).empty(); }, kLoadTimeout,
                        "the download's files to go"));
}

TEST_F(DownloadsTest, ScriptAndContextMenuDownloadsTakeTheSamePath) {
  fs::create_directories(downloads());
  std::ofstream(downloads() / "blob.txt") << "mine";
  std::ofstream(downloads() / "data.txt") << "mine";
  std::ofstream(downloads() / "linked.txt") << "mine";
  site_.setPage("/linked", attachment("linked.txt", "linked file"));
  WebPage& page = openLinks(
      "<a id=data download='data.txt' href='data:text/plain,from%20data'>data</a>"
      "<script>"
      "function blobDownload() {"
      "  const a = document.createElement('a');"
      "  a.href = URL.createObjectURL(new Blob(['from blob'], {type: 'text/plain'}));"
      "  a.download = 'blob.txt'; document.body.appendChild(a); a.click();"
      "}"
      "</script>");
  eval(page, "blobDownload(); 0");
  waitForEnded(page, 1);
  click(page, "data");
  waitForEnded(page, 2);
  // What the context menu's "Download Linked File" does.
  WebKitDownload* d = webkit_web_view_download_uri(
      dynamic_cast<WebKitWebViewAdapter&>(page.webView()).webView(), site_.url("/linked").c_str());
  waitForEnded(page, 3);
  g_object_unref(d);

  EXPECT_EQ(contents(downloads()), (std::map<std::string, std::string>{
                                       {"blob.txt", "mine"},
                                       {"blob (1).txt", "from blob"},
                                       {"data.txt", "mine"},
                                       {"data (1).txt", "from data"},
                                       {"linked.txt", "mine"},
                                       {"linked (1).txt", "linked file"},
                                   }));
}

TEST_F(DownloadsTest, TheNoticeShowsTheFileAndItsButtonsHandItToTheDesktop) {
  site_.setPage("/files/notes.txt", attachment("../notes.txt", "notes\n"));
  WebPage& page = openLinks("<a id=get href='/files/notes.txt'>get</a>");
  click(page, "get");
  std::vector<Notice> shown = waitForEnded(page, 1);
  ASSERT_EQ(shown.size(), 1u);
  // The folder is made when missing; the name comes without its way up.
  EXPECT_EQ(shown[0].title, "notes.txt");
  EXPECT_EQ(readFile(downloads() / "notes.txt"), "notes\n");
  EXPECT_EQ(shown[0].status.rfind("Saved in Downloads", 0), 0u) << shown[0].status;
  // The card shows what the notice says.
  std::vector<Card> shownCards = cards(page);
  ASSERT_EQ(shownCards.size(), 1u);
  const Card& n = shownCards[0];
  EXPECT_EQ(n.name, shown[0].title);
  EXPECT_EQ(n.status, shown[0].status);
  ASSERT_TRUE(n.buttons.count("Open") && n.buttons.count("Show in folder"));
  EXPECT_TRUE(n.box->get_mapped());
  // Each button takes the keyboard focus and has a name for screen readers.
  for (const char* b : {"Open", "Show in folder", "Dismiss"}) {
    EXPECT_TRUE(n.buttons.at(b)->grab_focus()) << b;
  }
  EXPECT_EQ(n.buttons.at("Dismiss")->get_tooltip_text(), "Dismiss");
  // The card is drawn in the brand colour at the bottom left, over the page.
  // Right of the buttons, on the card itself.
  const testing::Rgb card = pixel(page, 300, page.widget().get_height() - 45);
  EXPECT_TRUE(card.near(0x2B, 0x32, 0x44)) << card.r << "," << card.g << "," << card.b;
  screenshot(page, "done");

  n.buttons.at("Open")->activate();
  const std::optional<std::string> opened = handlers_->waitForRecorded("file", 10s);
  ASSERT_TRUE(opened.has_value()) << "nothing was opened";
  EXPECT_EQ(asPath(*opened), downloads() / "notes.txt");

  // No file manager on this bus: the folder itself is handed over.
  n.buttons.at("Show in folder")->activate();
  EXPECT_TRUE(waitUntil([&] { return handlers_->recorded("file").size() >= 2; }, 10s,
                        "the folder handed over"));
  EXPECT_EQ(asPath(handlers_->recorded("file").back()), downloads());

  // With a file manager on the bus, it shows the file itself in its folder.
  FakeFileManager fileManager;
  ASSERT_TRUE(fileManager.owned) << "another file manager holds the name on this bus";
  {
    n.buttons.at("Show in folder")->activate();
    EXPECT_TRUE(
        waitUntil([&] { return !fileManager.shown.empty(); }, 10s, "the file manager to be asked"));
    g_autofree char* uri = g_filename_to_uri((downloads() / "notes.txt").c_str(), nullptr, nullptr);
    EXPECT_EQ(fileManager.shown, std::vector<std::string>{uri});
    EXPECT_EQ(handlers_->recorded("file").size(), 2u) << "handed to an application as well";
  }

  n.buttons.at("Dismiss")->activate();
  EXPECT_TRUE(waitUntil([&] { return notices(page).empty() && cards(page).empty(); }, 5s,
                        "the notice to go"));
}

// Tab goes from the page along the bar, then each notice's buttons in the order they show, then
// back into the page; Shift+Tab the other way. Real key presses, one focus change each.
TEST_F(DownloadsTest, TabGoesFromThePageAlongTheBarAndEachNoticesButtonsAndBack) {
  testing::Keyboard keys;
  if (!keys.available()) GTEST_SKIP() << "no XTEST: key presses not sent";
  site_.setPage("/files/a.txt", attachment("a.txt", "a"));
  site_.setPage("/files/b.txt", attachment("b.txt", "b"));
  site_.setPage("/", html("<p>home"));
  site_.setPage("/next", html("<input id=first> <a id=a href='/files/a.txt'>a</a>"
                              " <a id=b href='/files/b.txt'>b</a>"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  // A page to go back from, so that the bar shows Back as well.
  page.webView().controller()->loadUrl(site_.url("/next"));
  ASSERT_TRUE(waitUntil([&] { return page.navbar() && page.navbar()->backButton().get_mapped(); },
                        kLoadTimeout, "the back button"));
  ASSERT_TRUE(waitForLoaded(page, "the page of links"));
  click(page, "a");
  waitForEnded(page, 1);
  click(page, "b");
  waitForEnded(page, 2);

  Gtk::Widget& view = page.webView().widget();
  std::vector<std::pair<std::string, Gtk::Widget*>> stops = {
      {"Home", &page.navbar()->homeButton()}, {"Back", &page.navbar()->backButton()}};
  const std::vector<Card> shown = cards(page);
  ASSERT_EQ(shown.size(), 2u);
  for (const Card& c : shown) {
    // The close button at the notice's top right, then the row beneath.
    for (const char* b : {"Dismiss", "Open", "Show in folder"}) {
      ASSERT_TRUE(c.buttons.count(b)) << c.name << " has no " << b;
      stops.emplace_back(c.name + " " + b, c.buttons.at(b));
    }
  }
  auto nameOf = [&](Gtk::Widget* w) -> std::string {
    if (w == nullptr) return "nothing";
    if (w == &view) return "page";
    for (const auto& [name, stop] : stops) {
      if (w == stop) return name;
    }
    return G_OBJECT_TYPE_NAME(w->gobj());
  };
  std::vector<std::string> moves;
  window_->property_focus_widget().signal_changed().connect(
      [&] { moves.push_back(nameOf(window_->get_focus())); });
  auto active = [&] { return eval(page, "document.activeElement.id").value_or(""); };
  auto where = [&] {
    return "focus on " + nameOf(window_->get_focus()) + " after " + ::testing::PrintToString(moves);
  };

  keys.focus(*window_);
  view.grab_focus();
  eval(page, "document.getElementById('b').focus()");
  ASSERT_EQ(active(), "b");
  moves.clear();
  // Each key as soon as the last one has had its effect: the engine hands a Tab the page did not
  // use back a moment later, which must not move the focus a second time.
  std::vector<std::string> expected;
  for (const auto& [name, stop] : stops) {
    keys.chord({testing::kXkTab});
    ASSERT_TRUE(waitUntil([&, stop = stop] { return stop->has_focus(); }, 5s, "Tab to " + name))
        << where();
    expected.push_back(name);
  }
  keys.chord({testing::kXkTab});
  ASSERT_TRUE(waitUntil([&] { return view.has_focus() && active() == "first"; }, 5s,
                        "Tab from the last notice to the page's first element"))
      << where();
  expected.push_back("page");

  for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
    keys.chord({testing::kXkShiftL, testing::kXkTab});
    ASSERT_TRUE(waitUntil([&] { return it->second->has_focus(); }, 5s, "Shift+Tab to " + it->first))
        << where();
    expected.push_back(it->first);
  }
  keys.chord({testing::kXkShiftL, testing::kXkTab});
  ASSERT_TRUE(waitUntil([&] { return view.has_focus() && active() == "b"; }, 5s,
                        "Shift+Tab from Home to the page's last element"))
      << where();
  expected.push_back("page");
  // Nothing in between: no hidden helper, no control passed over or taken twice.
  EXPECT_EQ(moves, expected);
  EXPECT_TRUE(window_->get_focus_visible()) << "the focused control shows its ring";
}

TEST_F(DownloadsTest, ADownloadWithNoPlaceToGoSaysWhyAndTouchesNothing) {
  fs::create_directories(downloads().parent_path());
  std::ofstream(downloads()) << "a file where the folder should be";
  site_.setPage("/f", attachment("f.txt", "f"));
  WebPage& page = openLinks("<a id=get href='/f'>get</a>");
  click(page, "get");
  std::vector<Notice> shown = waitForEnded(page, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].status.find("Not saved"), std::string::npos) << shown[0].status;
  EXPECT_EQ(readFile(downloads()), "a file where the folder should be");
  fs::remove(downloads());
}

// A downloads folder on a full disk: the notice says so in the system's words, and the folder
// holds what it held, whether the disk is full from the start, fills up while the data comes, or
// has no room left for another file at all.
TEST_F(DownloadsTest, IntoAFullFolderItFailsForWantOfSpaceAndLeavesNothing) {
  if (!FullDisk::available()) {
    GTEST_SKIP() << "needs a mount namespace of its own (ctest's downloads_test.full_folder)";
  }
  struct Case {
    const char* name;
    const char* options;  // of the folder's tmpfs
    long spare;           // bytes left free
  };
  const Case cases[] = {
      {"no room at all", "size=64k", 0},
      {"room for the start of the file", "size=64k", 8192},
      {"no room for another file", "size=64k,nr_inodes=2", 32768},
  };
  site_.setPage("/big", attachment("big.bin", std::string(256 * 1024, 'x')));
  WebPage& page = openLinks("<a id=get href='/big'>get</a>");
  fs::create_directories(downloads());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = static_cast<std::size_t>(&c - cases) + 1;
    FullDisk disk(downloads().string(), c.options);
    ASSERT_EQ(disk.error(), "");
    // The person's own file of the name the site suggests fills the disk.
    const long mine = disk.fill("big.bin", c.spare);
    ASSERT_GT(mine, 0);

    click(page, "get");
    std::vector<Notice> shown = waitForEnded(page, n);
    ASSERT_EQ(shown.size(), n);
    const Notice& failed = shown.back();
    EXPECT_EQ(failed.phase, DownloadsState::Phase::Failed);
    EXPECT_EQ(failed.status.rfind("Not saved", 0), 0u) << failed.status;
    EXPECT_NE(failed.status.find("No space left on device"), std::string::npos) << failed.status;
    EXPECT_FALSE(failed.canOpen);
    std::vector<Card> shownCards = cards(page);
    ASSERT_EQ(shownCards.size(), n);
    EXPECT_EQ(shownCards.back().status, failed.status);
    if (c.spare == 8192) screenshot(page, "full-folder");
    EXPECT_EQ(contents(downloads()),
              (std::map<std::string, std::string>{{"big.bin", std::string(mine, 'm')}}));
  }
}

}  // namespace
}  // namespace tavrin
