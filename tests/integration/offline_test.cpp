// The web page screen without a network link, for real: ctest runs this program in its own
// network namespace with only loopback up (see CMakeLists.txt), so the system's connectivity
// service finds no link while the loopback test site still serves pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/linux_connectivity.h"
#include "shell/connectivity_probe.h"
#include "web_page_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::html;
using testing::kLoadTimeout;
using testing::waitUntil;

class OfflineTest : public testing::WebPageFixture {
 protected:
  void SetUp() override {
    if (std::getenv("TAVRIN_TEST_NETNS") == nullptr) {
      GTEST_SKIP() << "needs its own network namespace: ctest -R offline_test.network_namespace";
    }
  }

  Probe realProbe() {
    return [this](std::function<void(Result<bool>)> done) { probe_.internetok(std::move(done)); };
  }

  LinuxConnectivityService service_{loop_};
  ConnectivityProbe probe_{service_};
};

TEST_F(OfflineTest, RedLayerShowsHidesAfterTwoSecondsAndReturnsWithTheNextPageEvent) {
  // Pages without a background of their own: the web view draws nothing over the layer.
  site_.setPage("/", html("<title>home</title><p>home"));
  site_.setPage("/next", html("<title>next</title><p>next"));
  WebPage& page = open(site_.url("/"), realProbe());
  Gtk::Widget& layer = page.offlineLayer();

  ASSERT_TRUE(waitUntil([&] { return layer.get_mapped(); }, 10s, "the offline layer to show"));
  EXPECT_FALSE(page.state().fields().isOnline);
  EXPECT_TRUE(page.state().fields().showConnectionBanner);
  const int width = page.widget().get_width();
  const int height = page.widget().get_height();
  // Red over the whole screen where the page draws nothing (away from the centred text).
  for (auto [x, y] : {std::pair{width / 2, height / 2 + 60}, {20, height - 20}}) {
    const testing::Rgb p = pixel(page, x, y);
    EXPECT_TRUE(p.near(0xF4, 0x43, 0x36))
        << "at " << x << "," << y << ": " << p.r << " " << p.g << " " << p.b;
  }
  auto* text = dynamic_cast<Gtk::Label*>(layer.get_first_child());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->get_text().raw(), "You are offline");
  EXPECT_EQ(layer.get_width(), width);
  EXPECT_EQ(layer.get_height(), height);

  ASSERT_TRUE(waitUntil([&] { return !layer.get_visible(); }, 10s,
                        "the offline layer to hide two seconds after the first frame"));
  EXPECT_FALSE(page.state().fields().isOnline) << "hidden although still offline";

  page.webView().controller()->loadUrl(site_.url("/next"));
  EXPECT_TRUE(waitUntil([&] { return layer.get_mapped(); }, kLoadTimeout,
                        "the offline layer to come back with the next page event"));
}

}  // namespace
}  // namespace tavrin
