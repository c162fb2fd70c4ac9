// Sites asking for permissions, with the real engine: the prompt, the answer the page gets, the
// answer kept across a restart, and notifications on the desktop.
#include <gio/gio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pages/permission_rules.h"
#include "web_page_fixture.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// GLib reads XDG_STATE_HOME once, on first use: point it at a throw-away directory before
// anything runs.
const fs::path& testRoot() {
  static const fs::path dir =
      fs::temp_directory_path() / ("tavrin-permissions-" + std::to_string(::getpid()));
  return dir;
}
const fs::path& stateHome() {
  static const fs::path dir = [] {
    fs::path d = testRoot() / "state";
    ::setenv("XDG_STATE_HOME", d.c_str(), 1);
    return d;
  }();
  return dir;
}
const bool kStateHomeSet = !stateHome().empty();

class StateHomeCleanup : public ::testing::Environment {
 public:
  void TearDown() override { fs::remove_all(testRoot()); }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new StateHomeCleanup);

// The page asks for notifications when its button is pressed (the engine refuses a request
// that no click or key press started), and records what it saw and got.
constexpr const char* kNotifyPage = R"html(<!doctype html><title>notify</title><body>
<button id="ask" onclick="ask()">Get notified</button><script>
window.before = Notification.permission;
window.answer = 'none';
window.clicked = false;
function queryState() {
  window.state = 'none';
  navigator.permissions.query({ name: 'notifications' })
    .then(function (status) { window.state = status.state; });
  return 'querying';
}
function ask() {
  Notification.requestPermission().then(function (result) { window.answer = result; });
}
function notify() {
  var n = new Notification('Build finished', { body: 'All 12 tests passed' });
  n.onclick = function () { window.clicked = true; };
  return 'sent';
}
</script></body>)html";

class PermissionsTest : public WebPageFixture {
 protected:
  PermissionsTest() {
    EXPECT_TRUE(kStateHomeSet);
    EXPECT_EQ(PermissionStore::defaultDirectory(), (stateHome() / "tavrin").string());
    fs::remove_all(stateHome());
    site_.setPage("/notify.html", html(kNotifyPage));
    newEngine();
  }

  // The engine refuses permission requests in an ephemeral session: each engine here gets a
  // session of its own in a fresh directory, so nothing but the program's own file is kept.
  void newEngine() {
    engine_.reset();
    engine_ = std::make_unique<WebEngine>((engineDir_ / std::to_string(engines_++)).string());
    site_.trustIn(*engine_);
  }

  // Shows the page and presses its button as a person would.
  WebPage& openAndAsk() {
    WebPage& page = open(site_.url("/notify.html"));
    EXPECT_TRUE(waitForLoaded(page, "the page"));
    EXPECT_EQ(eval(page, "document.getElementById('ask').click(); 'pressed'"), "pressed");
    return page;
  }

  // Ends this run's engine, window and screens, and starts anew, as a second start of the
  // program would: only what was written to disk is left.
  void restart() {
    navigator_.reset();
    window_->destroy();
    window_.reset();
    newEngine();
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(800, 600);
    navigator_ = std::make_unique<GtkNavigator>(*window_);
  }

  std::vector<std::string> alertTexts() {
    std::vector<std::string> out;
    Gtk::Widget* top = navigator_->topDialogWidget();
    if (top == nullptr) return out;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* l = dynamic_cast<Gtk::Label*>(&w)) out.push_back(l->get_text().raw());
      for (auto* c = w.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
    };
    walk(*top);
    return out;
  }

  bool press(const std::string& label) {
    Gtk::Widget* top = navigator_->topDialogWidget();
    if (top == nullptr) return false;
    Gtk::Button* found = nullptr;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* b = dynamic_cast<Gtk::Button*>(&w)) {
        if (auto* l = dynamic_cast<Gtk::Label*>(b->get_child());
            l && l->get_text().raw() == label) {
          found = b;
        }
      }
      for (auto* c = w.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
    };
    walk(*top);
    if (found != nullptr) found->activate();
    return found != nullptr;
  }

  fs::path engineDir_ = testRoot() / "engines";
  int engines_ = 0;

  std::string answerOf(WebPage& page) { return eval(page, "window.answer").value_or("?"); }

  // What navigator.permissions.query() tells the page of notifications.
  std::string stateOf(WebPage& page) {
    EXPECT_EQ(eval(page, "queryState()"), "querying");
    EXPECT_TRUE(waitUntil([&] { return eval(page, "window.state") != "none"; }, kLoadTimeout,
                          "the permission state"));
    return eval(page, "window.state").value_or("?");
  }

  ::testing::AssertionResult waitForAnswer(WebPage& page) {
    return waitUntil([&] { return answerOf(page) != "none"; }, kLoadTimeout,
                     "the page's permission request to be answered");
  }
};

TEST_F(PermissionsTest, TheAnswerReachesThePageAndHoldsAfterARestart) {
  const std::string origin = "https://127.0.0.1:" + std::to_string(site_.port());
  for (const char* choice : {"Allow", "Block"}) {
    SCOPED_TRACE(choice);
    const std::string expected = std::string(choice) == "Allow" ? "granted" : "denied";
    fs::remove_all(stateHome());
    restart();

    WebPage& page = openAndAsk();
    ASSERT_TRUE(waitUntil([&] { return navigator_->dialogCount() == 1; }, kLoadTimeout,
                          "the prompt for notifications"));
    const std::vector<std::string> texts = alertTexts();
    EXPECT_EQ(texts, (std::vector<std::string>{"Show notifications?",
                                               "127.0.0.1:" + std::to_string(site_.port()) +
                                                   " wants to show notifications on your desktop.",
                                               "Block", "Allow"}));
    EXPECT_EQ(answerOf(page), "none");  // the page waits for the person
    EXPECT_EQ(stateOf(page), "prompt");
    ASSERT_TRUE(press(choice));
    ASSERT_TRUE(waitForAnswer(page));
    EXPECT_EQ(answerOf(page), expected);
    EXPECT_EQ(navigator_->dialogCount(), 0u);
    EXPECT_EQ(stateOf(page), expected);

    // The next start knows the answer before the page asks, and does not ask.
    restart();
    WebPage& again = openAndAsk();
    EXPECT_EQ(stateOf(again), expected);
    ASSERT_TRUE(waitForAnswer(again));
    EXPECT_EQ(answerOf(again), expected);
    // Known before the page asks: an allowed site may notify at once. (The engine shows a blocked
    // site "default" rather than "denied" until it asks.)
    if (expected == "granted") {
      EXPECT_EQ(eval(again, "window.before"), "granted");
    } else {
      EXPECT_NE(eval(again, "window.before"), "granted");
    }
    EXPECT_EQ(navigator_->dialogCount(), 0u);
    PermissionStore kept(PermissionStore::defaultDirectory());
    kept.load();
    EXPECT_EQ(kept.find(origin, PermissionKind::Notifications),
              expected == "granted" ? PermissionDecision::Allow : PermissionDecision::Block);
  }
}

TEST_F(PermissionsTest, ClosingThePromptRefusesAndAsksAgainNextTime) {
  WebPage& page = openAndAsk();
  ASSERT_TRUE(waitUntil([&] { return navigator_->dialogCount() == 1; }, kLoadTimeout,
                        "the prompt for notifications"));
  navigator_->goBack();  // as Escape does
  ASSERT_TRUE(waitForAnswer(page));
  // Neither granted nor denied for good: the page may ask again.
  EXPECT_NE(answerOf(page), "granted");

  restart();
  openAndAsk();
  EXPECT_TRUE(waitUntil([&] { return navigator_->dialogCount() == 1; }, kLoadTimeout,
                        "the prompt, once more"));
}

// A camera or location request on a machine without a camera or location service is refused
// without a prompt. (Without any video device the engine itself turns the camera request down
// before asking; the location request reaches the program, which finds no location service.)
TEST_F(PermissionsTest, WhatTheMachineLacksIsRefusedWithoutAsking) {
  const struct {
    const char* what;
    bool present;  // the machine has it after all: nothing to show here
    const char* request;
    const char* refusal;  // the error the page gets; empty: any but a result
  } cases[] = {
      {"camera", fs::exists("/dev/video0"),
       "navigator.mediaDevices.getUserMedia({ video: true })"
       "  .then(function () { window.result = 'stream'; })"
       "  .catch(function (e) { window.result = e.name; });",
       ""},
      {"location", fs::exists("/usr/share/dbus-1/system-services/org.freedesktop.GeoClue2.service"),
       "navigator.geolocation.getCurrentPosition("
       "  function () { window.result = 'position'; },"
       "  function (e) { window.result = e.code === e.PERMISSION_DENIED ? 'NotAllowedError'"
       "                                                                : 'error ' + e.code; });",
       "NotAllowedError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.present) continue;
    site_.setPage("/ask.html", html(std::string("<!doctype html><body><script>\n"
                                                "window.result = 'none';\n"
                                                "window.addEventListener('load', function () {") +
                                    c.request + "});\n</script></body>"));
    WebPage& page = open(site_.url("/ask.html"));
    ASSERT_TRUE(waitForLoaded(page, "the page"));
    ASSERT_TRUE(waitUntil([&] { return eval(page, "window.result") != "none"; }, kLoadTimeout,
                          "the request's outcome"));
    const std::string result = eval(page, "window.result").value_or("?");
    if (c.refusal[0] != '\0') {
      EXPECT_EQ(result, c.refusal);
    } else {
      EXPECT_TRUE(result != "stream" && result != "position") << result;
    }
    EXPECT_EQ(navigator_->dialogCount(), 0u);
  }
}

// A desktop's notification server (org.freedesktop.Notifications) on the session bus, on a
// connection of its own: records what it is asked to show and can report a click on one.
class FakeNotificationServer {
 public:
  struct Shown {
    guint32 id = 0;
    std::string summary, body;
    std::vector<std::string> actions;
  };

  FakeNotificationServer() {
    g_autofree char* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus_ == nullptr) return;
    node_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeNotificationServer::call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, kPath, node_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
          static_cast<FakeNotificationServer*>(self)->owned = true;
        },
        [](GDBusConnection*, const char*, gpointer self) {
          static_cast<FakeNotificationServer*>(self)->taken = true;
        },
        this, nullptr);
  }
  ~FakeNotificationServer() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }

  // The person clicks the notification itself.
  void click(guint32 id) {
    g_dbus_connection_emit_signal(bus_, nullptr, kPath, kName, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  bool owned = false;
  bool taken = false;  // another server has the name
  std::vector<Shown> shown;

 private:
  static constexpr const char* kName = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                   GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    if (g_str_equal(method, "Notify")) {
      const char *summary = nullptr, *body = nullptr;
      g_autoptr(GVariantIter) actions = nullptr;
      g_variant_get(args, "(&su&s&s&sasa{sv}i)", nullptr, nullptr, nullptr, &summary, &body,
                    &actions, nullptr, nullptr);
      Shown n;
      n.id = static_cast<guint32>(self->shown.size() + 1);
      n.summary = summary;
      n.body = body;
      const char* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) n.actions.emplace_back(action);
      self->shown.push_back(n);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    } else if (g_str_equal(method, "GetCapabilities")) {
      const char* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_str_equal(method, "GetServerInformation")) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint owner_ = 0;
};

TEST_F(PermissionsTest, AllowedNotificationsGoToTheDesktopAndAClickComesBack) {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  FakeNotificationServer server;
  ASSERT_TRUE(waitUntil([&] { return server.owned || server.taken; }, 5s,
                        "the notification server's name"));
  // On a desktop's own bus its notification server answers: run under scripts/with-xvfb.sh.
  if (!server.owned) GTEST_SKIP() << "another notification server runs on this session bus";

  // The application the notifications belong to, registered on the session bus as the program's
  // own is; a click on a notification activates it, which brings its window to the front.
  GApplication* app =
      g_application_new(("io.github.tavrin.PermissionsTest" + std::to_string(::getpid())).c_str(),
                        G_APPLICATION_NON_UNIQUE);
  int activated = 0;
  g_signal_connect(app, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer count) { ++*static_cast<int*>(count); }),
                   &activated);
  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(g_application_register(app, nullptr, &error)) << error->message;
  g_application_set_default(app);

  // Allowed in an earlier run.
  PermissionStore store(PermissionStore::defaultDirectory());
  ASSERT_TRUE(store.remember("https://127.0.0.1:" + std::to_string(site_.port()),
                             PermissionKind::Notifications, "", PermissionDecision::Allow));
  WebPage& page = openAndAsk();
  ASSERT_TRUE(waitForAnswer(page));
  ASSERT_EQ(answerOf(page), "granted");
  EXPECT_EQ(navigator_->dialogCount(), 0u);

  EXPECT_EQ(eval(page, "notify()"), "sent");
  ASSERT_TRUE(waitUntil([&] { return !server.shown.empty(); }, 10s, "a desktop notification"));
  const FakeNotificationServer::Shown& shown = server.shown.front();
  EXPECT_EQ(shown.summary, "Build finished");
  EXPECT_EQ(shown.body, "All 12 tests passed");
  EXPECT_NE(std::find(shown.actions.begin(), shown.actions.end(), "default"), shown.actions.end());

  server.click(shown.id);
  EXPECT_TRUE(waitUntil([&] { return activated == 1; }, 10s, "the application's activation"));
  EXPECT_TRUE(waitUntil([&] { return eval(page, "window.clicked") == "true"; }, 10s,
                        "the page's click handler"));

  g_application_set_default(nullptr);
  g_object_unref(app);
}

}  // namespace
}  // namespace tavrin::testing
