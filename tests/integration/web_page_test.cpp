// The web page screen in a real window (run under Xvfb) with the real engine.
#include "views/gtk/pages/web_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "web_page_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::DebugLines;
using testing::html;
using testing::kLoadTimeout;
using testing::waitUntil;

constexpr const char* kPlacementPage =
    "<title>home</title><body>"
    "<p id=first data-testid=placementTracking>first</p>"
    "<p id=second data-testid=placementTracking>second</p>"
    "</body>";

class WebPageTest : public testing::WebPageFixture {
 protected:
  std::string display(WebPage& page, const std::string& id) {
    return eval(page, "getComputedStyle(document.getElementById('" + id + "')).display")
        .value_or("?");
  }

  // Opens the page with `position` stored and returns where its bar lies, checking that it is
  // centred across the screen.
  graphene_rect_t barPlacedFor(const std::string& position) {
    site_.setPage("/", html("<title>home</title><p>home"));
    storeBarPosition(storage::Value::text(position));
    WebPage& page = open(site_.url("/"));
    EXPECT_TRUE(waitForBar(page));
    if (!page.navbar()) return {};
    EXPECT_EQ(page.state().fields().barPosition, position);
    const graphene_rect_t r = bounds(page, page.navbar()->widget());
    EXPECT_NEAR(r.origin.x + r.size.width / 2, page.widget().get_width() / 2.0, 1.0);
    screenHeight_ = page.widget().get_height();
    return r;
  }

  int screenHeight_ = 0;

  // Waits until the bar has a controller and so takes room.
  ::testing::AssertionResult waitForBar(WebPage& page) {
    return waitUntil([&] { return page.navbar() && page.navbar()->widget().get_height() > 0; },
                     kLoadTimeout, "the navigation bar to be drawn");
  }
};

TEST_F(WebPageTest, ProgressBarRunsAlongTheTopWhileLoadingAndHidesWhenDone) {
  // The page keeps its load from finishing for a while, so the bar can be looked at.
  site_.setPage("/", html("<title>home</title><p>home<script>"
                          "const t = Date.now(); while (Date.now() - t < 5000) {}</script>"));
  WebPage& page = open(site_.url("/"));
  Gtk::ProgressBar& bar = page.progressBar();
  ASSERT_TRUE(waitUntil([&] { return bar.get_mapped() && bar.get_width() > 0; }, 5s,
                        "the progress bar to be laid out"));
  ASSERT_TRUE(waitUntil([&] { return page.state().fields().progress > 0; }, 5s,
                        "the load to make progress"));
  ASSERT_LT(page.state().fields().progress, 1.0) << "the page finished loading too soon";
  const graphene_rect_t r = bounds(page, bar);
  const int width = page.widget().get_width();
  EXPECT_EQ(r.origin.y, 0);
  EXPECT_EQ(r.size.height, 3);
  EXPECT_EQ(r.size.width, width);
  // Filled in brand colour from the left, the rest of the track white.
  const double fraction = bar.get_fraction();
  EXPECT_EQ(fraction, page.state().fields().progress);
  if (fraction > 0.05) {
    EXPECT_TRUE(pixel(page, 2, 1).near(0x2B, 0x32, 0x44)) << "fraction " << fraction;
  }
  if (fraction < 0.95) {
    EXPECT_TRUE(pixel(page, width - 3, 1).near(0xFF, 0xFF, 0xFF)) << "fraction " << fraction;
  }

  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  EXPECT_EQ(page.state().fields().progress, 1.0);
  EXPECT_FALSE(bar.get_visible());
}

TEST_F(WebPageTest, PageWithoutABackgroundAfterAColouredOneIsDrawnOnWhite) {
  site_.setPage("/", html("<title>home</title><body style='margin:0;background:#00a000'>"
                          "<p>home</p></body>"));
  site_.setPage("/plain", html("<title>plain</title><p>plain"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the coloured home page"));
  const int width = page.widget().get_width();
  const int height = page.widget().get_height();
  const std::vector<std::pair<int, int>> points{
      {width / 2, height / 2}, {20, height - 20}, {width / 3, height / 4}, {width - 120, 40}};
  ASSERT_TRUE(waitUntil([&] { return pixel(page, width / 2, height / 2).near(0, 0xa0, 0); }, 5s,
                        "the green home page to be drawn"));

  page.webView().controller()->loadUrl(site_.url("/plain"));
  ASSERT_TRUE(waitUntil([&] { return eval(page, "document.title") == "plain"; }, kLoadTimeout,
                        "the plain page"));
  ASSERT_TRUE(waitForLoaded(page, "the plain page"));
  for (auto [x, y] : points) {
    testing::Rgb p{};
    EXPECT_TRUE(waitUntil(
        [&] {
          p = pixel(page, x, y);
          return p.near(0xff, 0xff, 0xff);
        },
        5s, "white at " + std::to_string(x) + "," + std::to_string(y)))
        << "found " << p.r << " " << p.g << " " << p.b;
  }
}

// The colours come out the same whatever the locale (this program also runs under a
// decimal-comma one and a right-to-left one in the test command).
TEST_F(WebPageTest, OfflineLayerIsRedBeneathAPageWithoutBackground) {
  site_.setPage("/", html("<title>home</title><p>home"));
  Probe offline = [](std::function<void(Result<bool>)> done) {
    Glib::signal_idle().connect_once([done = std::move(done)] { done(false); });
  };
  WebPage& page = open(site_.url("/"), offline);
  ASSERT_TRUE(waitUntil([&] { return page.offlineLayer().get_mapped(); }, 10s,
                        "the offline layer to show"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  const int width = page.widget().get_width();
  const int height = page.widget().get_height();
  testing::Rgb p{};
  EXPECT_TRUE(waitUntil(
      [&] {
        p = pixel(page, width / 2, height / 2 + 60);
        return p.near(0xF4, 0x43, 0x36);
      },
      5s, "red beneath the committed page"))
      << "found " << p.r << " " << p.g << " " << p.b;
  // Once the layer hides, the page is drawn on white again.
  ASSERT_TRUE(waitUntil([&] { return !page.offlineLayer().get_visible(); }, 10s,
                        "the offline layer to hide after two seconds"));
  EXPECT_TRUE(waitUntil([&] { return pixel(page, width / 2, height / 2 + 60).near(255, 255, 255); },
                        5s, "white once the layer has hidden"));
}

TEST_F(WebPageTest, FirstRunPutsTheBarOnTheRightAndStoresThatPlace) {
  site_.setPage("/", html("<title>home</title><p>home"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForBar(page));
  EXPECT_EQ(page.state().fields().barPosition, "right");
  ASSERT_NE(page.state().fields().settingsBox, nullptr);
  const std::optional<storage::Value> stored =
      page.state().fields().settingsBox->get(std::string("bottombar"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, storage::Value::text("right"));

  // Flush right, its top at 0.875 of the height left beside it.
  const graphene_rect_t r = bounds(page, page.navbar()->widget());
  const int width = page.widget().get_width();
  const int height = page.widget().get_height();
  EXPECT_EQ(r.origin.x + r.size.width, width);
  EXPECT_EQ(r.origin.y, std::lround(0.875 * (height - r.size.height)));
}

TEST_F(WebPageTest, StoredTopCentresTheBarOnTheTopEdge) {
  const graphene_rect_t r = barPlacedFor("top");
  EXPECT_EQ(r.origin.y, 0);
}

TEST_F(WebPageTest, StoredBottomCentresTheBarOnTheBottomEdge) {
  const graphene_rect_t r = barPlacedFor("bottom");
  EXPECT_EQ(r.origin.y + r.size.height, screenHeight_);
}

TEST_F(WebPageTest, UnknownStoredPlaceShowsNoBarAndStaysStored) {
  site_.setPage("/", html("<title>home</title><p>home"));
  storeBarPosition(storage::Value::text("left"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitUntil([&] { return page.state().fields().barPosition.has_value(); }, 10s,
                        "the bar position to be read"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  EXPECT_EQ(page.state().fields().barPosition, "left");
  EXPECT_EQ(page.navbar(), nullptr);
  EXPECT_EQ(page.state().fields().settingsBox->get(std::string("bottombar")),
            storage::Value::text("left"));
}

TEST_F(WebPageTest, PlacementElementIsHiddenAtTheFirstBodyChangeAndOnlyTheFirstOne) {
  site_.setPage("/", html(kPlacementPage));
  DebugLines debug;
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitUntil([&] { return !debug.lines.empty(); }, kLoadTimeout,
                        "the page script's result in the debug output"));
  EXPECT_EQ(debug.lines.front(), "null");
  // The script's names stay in a world of their own, out of the page's reach.
  EXPECT_EQ(eval(page, "typeof hidePlacementTracking + ' ' + typeof observer"),
            "undefined undefined");
  // Already there when the load stopped: visible until the body changes.
  EXPECT_EQ(display(page, "first"), "block");

  eval(page, "document.body.appendChild(document.createElement('div')); 0");
  EXPECT_EQ(display(page, "first"), "none");
  EXPECT_EQ(display(page, "second"), "block");

  // A placement element added later is found at that change (the first one is gone now).
  eval(page,
       "document.getElementById('first').remove();"
       "document.body.insertAdjacentHTML('afterbegin', "
       "'<p id=third data-testid=placementTracking>third</p>'); 0");
  EXPECT_EQ(display(page, "third"), "none");
  EXPECT_EQ(display(page, "second"), "block");
}

// A page of the home site's own with a name the page script uses (or one that changes what the
// script's calls do) still has its placement element hidden.
TEST_F(WebPageTest, ThePagesOwnNamesCannotBreakThePageScript) {
  site_.setPage("/", html("<script>const observer = 'mine';"
                          "var hidePlacementTracking = 7;"
                          "document.querySelector = () => null;</script>" +
                          std::string(kPlacementPage)));
  DebugLines debug;
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitUntil([&] { return !debug.lines.empty(); }, kLoadTimeout,
                        "the page script's result in the debug output"));
  EXPECT_EQ(debug.lines.front(), "null");
  eval(page, "document.body.appendChild(document.createElement('div')); 0");
  EXPECT_TRUE(waitUntil([&] { return display(page, "first") == "none"; }, kLoadTimeout,
                        "the placement element hidden"));
  EXPECT_EQ(eval(page, "observer + ' ' + hidePlacementTracking"), "mine 7");
}

TEST_F(WebPageTest, NoPageScriptOnAnotherHost) {
  site_.setPage("/", html(kPlacementPage));
  // The same site reached by another name: not the home host.
  engine_->allowCertificateForHost(site_.certificate(), "localhost");
  DebugLines debug;
  WebPage& page = open("https://localhost:" + std::to_string(site_.port()) + "/");
  ASSERT_TRUE(waitForLoaded(page, "the page on localhost"));
  EXPECT_EQ(eval(page, "location.hostname"), "localhost");
  eval(page, "document.body.appendChild(document.createElement('div')); 0");
  EXPECT_EQ(display(page, "first"), "block");
  EXPECT_EQ(eval(page, "typeof hidePlacementTracking"), "undefined");
  EXPECT_TRUE(debug.lines.empty());
}

// Behind an alert the bar is insensitive; it must look as it does under the alert's scrim
// alone, not dimmed again by the theme's look for insensitive buttons.
TEST_F(WebPageTest, UnderAnAlertTheBarIsDarkenedByTheScrimAlone) {
  site_.setPage("/", html("<title>home</title><p>home"));
  site_.setPage("/next", html("<title>next</title><p>next"));
  WebPage& page = open(site_.url("/"));
  ASSERT_TRUE(waitForLoaded(page, "the home page"));
  page.webView().controller()->loadUrl(site_.url("/next"));
  ASSERT_TRUE(waitUntil([&] { return page.navbar() && page.navbar()->backButton().get_mapped(); },
                        kLoadTimeout, "the back button"));
  ASSERT_TRUE(waitForLoaded(page, "the next page"));
  Gtk::Widget& home = page.navbar()->homeButton();
  Gtk::Widget& back = page.navbar()->backButton();
  // The bar's pixels in the window, in the next frame drawn.
  auto render = [&] {
    struct Shot {
      GtkWidget* window;
      std::vector<uint32_t> argb;
      int width = 0, height = 0;
      bool taken = false;
    } shot{GTK_WIDGET(window_->gobj()), {}};
    GdkFrameClock* clock = gtk_widget_get_frame_clock(shot.window);
    const gulong handler = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
          auto* s = static_cast<Shot*>(data);
          if (!s->taken) s->taken = testing::renderWidget(s->window, s->argb, s->width, s->height);
        }),
        &shot);
    gtk_widget_queue_draw(shot.window);
    EXPECT_TRUE(waitUntil([&] { return shot.taken; }, 5s, "a drawn frame"));
    g_signal_handler_disconnect(clock, handler);
    // Inside the buttons' opaque discs only: the panel around them lets the page show through.
    std::vector<uint32_t> out;
    for (Gtk::Widget* button : {&home, &back}) {
      const graphene_rect_t b = bounds(page, *button);
      const float cx = b.origin.x + b.size.width / 2, cy = b.origin.y + b.size.height / 2;
      const float radius = std::min(b.size.width, b.size.height) / 2 - 3;
      for (int y = int(cy - radius); y <= int(cy + radius); ++y) {
        for (int x = int(cx - radius); x <= int(cx + radius); ++x) {
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
          if (x >= 0 && y >= 0 && x < shot.width && y < shot.height) {
            out.push_back(shot.argb[size_t(y) * shot.width + x]);
          }
        }
      }
    }
    return out;
  };
  // Once the theme's transitions between states have run: two frames alike.
  auto settled = [&] {
    std::vector<uint32_t> last = render(), now;
    EXPECT_TRUE(waitUntil([&] { return std::exchange(last, now = render()) == now; }, 10s,
                          "the bar to stop changing"));
    return now;
  };

  // The same scrim as an alert's over a bar that stays sensitive, then an alert.
  Gtk::Box scrim;
  scrim.add_css_class("tavrin-scrim");
  auto& overlay = dynamic_cast<Gtk::Overlay&>(page.widget());
  overlay.add_overlay(scrim);
  const std::vector<uint32_t> underScrim = settled();
  overlay.remove_overlay(scrim);
  navigator_->showDialog(AlertDialog{"Alert!", "Something", {{"OK", [] {}}}});
  ASSERT_FALSE(page.navbar()->homeButton().is_sensitive());
  const std::vector<uint32_t> underAlert = settled();
  ASSERT_EQ(underAlert.size(), underScrim.size());
  ASSERT_FALSE(underAlert.empty());
  size_t differing = 0;
  for (size_t i = 0; i < underAlert.size(); ++i) differing += underAlert[i] != underScrim[i];
  EXPECT_EQ(differing, 0u) << "of " << underAlert.size() << " pixels of the bar behind an alert";
}

}  // namespace
}  // namespace tavrin
