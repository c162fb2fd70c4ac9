/*
 * Checks how a bar's length, its back flag and its render requests follow what a web view says
 * about its history. The fake controller parks each canGoBack callback in a queue, so a test
 * decides when and in which order the answers arrive. An answer goes from that queue through the
 * manual loop into the state, which calls the render callback when what it draws has changed. A
 * question goes out only while the bar is mounted and has a web view, so a test needs both
 * describe(web) and setMounted(true) before it can expect one.
 */
#include "pages/components/navbar_custom_state.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_navigator.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

using testing::ManualLoop;

// A web view whose "can go back" questions wait until the test answers them, in any order.
class FakeController : public WebViewController {
 public:
  explicit FakeController(ManualLoop& loop) : loop_(loop) {}

  void loadUrl(const std::string& url) override { loads.push_back(url); }
  void goBack() override { ++backs; }
  void reload(bool) override {}
  void canGoBack(std::function<void(Result<bool>)> done) override {
    questions.push_back(std::move(done));
  }
  void evaluateJavascript(const std::string&,
                          std::function<void(Result<std::optional<std::string>>)>) override {}
  void setBackForwardChangedListener(std::function<void()> l) override { listener = std::move(l); }

  // Answers the question at `index` (0 = oldest) on the next turn of the loop.
  void answer(size_t index, Result<bool> result) {
    // The callback leaves the queue before it runs, so a question asked from inside the answer
    // lands in a settled queue. Erasing also shifts later questions down: after answer(2) on three
    // waiting questions, answer(0) twice takes the oldest and then the middle one.
    auto done = std::move(questions.at(index));
    questions.erase(questions.begin() + static_cast<long>(index));
    // The callback runs as a loop task, and running the loop at once means the state has the
    // answer by the time this method returns.
    loop_.post([done = std::move(done), result] { done(result); });
    loop_.runPending();
  }
  // Emptiness is checked anew after each answer, so questions asked while answering get the same
  // result too.
  void answerAll(Result<bool> result) {
    while (!questions.empty()) answer(0, result);
  }

  std::deque<std::function<void(Result<bool>)>> questions;
  // Holds the callback set last. Tests call it by hand to play the part of a navigation in the web
  // view.
  std::function<void()> listener;
  std::vector<std::string> loads;
  int backs = 0;

 private:
  ManualLoop& loop_;
};

class NavbarCustomStateTest : public ::testing::Test {
 protected:
  // The first config value is the address that home() loads. The render callback only counts, so a
  // test sees how often a redraw was asked for and not what was drawn.
  NavbarCustomStateTest()
      : state(std::make_unique<NavbarCustomState>(
            AppConfig{"https://home.test/start", "home.test", "https://fb.test/"}, navigator,
            [this] { ++renders; })) {}

  std::shared_ptr<FakeController> controller() { return std::make_shared<FakeController>(loop); }

  ManualLoop loop;
  testing::FakeNavigator navigator;
  int renders = 0;
  // Declared last so that it is destroyed first, while the navigator and the counter its callback
  // uses still exist.
  std::unique_ptr<NavbarCustomState> state;
};

TEST_F(NavbarCustomStateTest, WithoutControllerGoesStraightTo195AndAsksNothing) {
  // Three lengths occur in these tests: 150 before anything is known, 195 when going back is not
  // possible, 240 when it is.
  EXPECT_EQ(state->barLength(), 150);
  state->setMounted(true);
  // No web view counts as a known "no", so the length moves from 150 to 195 at once, with one
  // render and no question.
  state->describe(nullptr);
  EXPECT_FALSE(state->backAvailable());
  EXPECT_EQ(state->barLength(), 195);
  EXPECT_EQ(renders, 1);
  state->describe(nullptr);
  EXPECT_EQ(renders, 1) << "an unchanged refresh must not ask for a render";
  EXPECT_TRUE(loop.idle());
}

TEST_F(NavbarCustomStateTest, LengthFollowsTheAnswer) {
  struct Case {
    const char* name;
    Result<bool> answer;
    bool back;
    double length;
  };
  const Case cases[] = {
      {"yes", Result<bool>(true), true, 240},
      {"no", Result<bool>(false), false, 195},
      {"failed question reads as no", Result<bool>(Error::generic("gone")), false, 195},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renders = 0;
    // A fresh state for each case, because only one that has had no answer yet starts at 150.
    state = std::make_unique<NavbarCustomState>(AppConfig{}, navigator, [this] { ++renders; });
    auto web = controller();
    state->describe(web);  // created with a web view already there
    state->setMounted(true);
    ASSERT_EQ(web->questions.size(), 1u);
    EXPECT_EQ(state->barLength(), 150) << "drawn short until the first answer";
    web->answer(0, c.answer);
    EXPECT_EQ(state->backAvailable(), c.back);
    EXPECT_EQ(state->barLength(), c.length);
    // The "no" cases render once as well, since the length still changes from 150 to 195.
    EXPECT_EQ(renders, 1);
  }
}

TEST_F(NavbarCustomStateTest, AsksOnlyWhileShown) {
  auto web = controller();
  state->describe(web);
  EXPECT_TRUE(web->questions.empty()) << "a bar outside the shown tree asks nothing";
  state->setMounted(true);
  ASSERT_EQ(web->questions.size(), 1u) << "entering the shown tree refreshes";
  state->setMounted(false);
  // This question was asked while the bar was shown and is answered after it was hidden.
  web->answer(0, true);
  EXPECT_TRUE(state->backAvailable()) << "the answer is kept";
  EXPECT_EQ(renders, 0) << "but no render is asked for a bar that is not shown";
  // The listener stays set while the bar is hidden, but calling it must not lead to a question.
  web->listener();
  EXPECT_TRUE(web->questions.empty());
}

TEST_F(NavbarCustomStateTest, TheLastAnswerToArriveDecides) {
  auto web = controller();
  state->describe(web);
  state->setMounted(true);
  state->describe(web);
  state->describe(web);
  // One question comes from mounting and two from the later describe calls; the first describe
  // came before mounting and asked nothing. Waiting questions are not merged.
  ASSERT_EQ(web->questions.size(), 3u);
  web->answer(2, true);  // newest first
  EXPECT_EQ(state->barLength(), 240);
  web->answer(0, false);  // the oldest arrives last and wins
  EXPECT_FALSE(state->backAvailable());
  EXPECT_EQ(state->barLength(), 195);
  // This is the middle question. Its failure reads as "no", which is already the state, so the
  // count below stays at 2.
  web->answer(0, Error::generic("late failure"));
  EXPECT_FALSE(state->backAvailable());
  EXPECT_EQ(renders, 2) << "150->240, 240->195; the unchanged third answer renders nothing";
}

TEST_F(NavbarCustomStateTest, HistoryChangesRefreshAndRenderOnlyOnChange) {
  auto web = controller();
  state->setMounted(true);
  state->describe(web);
  web->answerAll(false);
  // An assertion that stops the test, because calling an empty std::function below would throw.
  ASSERT_TRUE(web->listener) << "the bar follows the web view's history";
  EXPECT_EQ(renders, 1);

  web->listener();  // a navigation that cannot be undone yet (e.g. a reload)
  web->answerAll(false);
  EXPECT_EQ(renders, 1);

  web->listener();  // a pushState
  web->answerAll(true);
  EXPECT_TRUE(state->backAvailable());
  EXPECT_EQ(renders, 2);

  // Five descriptions queue five questions, and each "yes" matches the 240 already drawn.
  for (int i = 0; i < 5; ++i) state->describe(web);
  web->answerAll(true);
  EXPECT_EQ(renders, 2) << "descriptions with the same answer must not cause redraws";
  EXPECT_TRUE(loop.idle()) << "nothing is left scheduled: an idle bar costs nothing";
}

TEST_F(NavbarCustomStateTest, ANewControllerTakesOverTheHistoryListener) {
  auto first = controller();
  auto second = controller();
  state->setMounted(true);
  state->describe(first);
  first->answerAll(false);
  state->describe(second);
  second->answerAll(false);
  // The first view's listener must remain callable and do nothing.
  first->listener();  // the old web view's notice is ignored
  EXPECT_TRUE(first->questions.empty());
  second->listener();
  EXPECT_EQ(second->questions.size(), 1u);
}

TEST_F(NavbarCustomStateTest, ButtonsUseTheControllerInForceAtThePress) {
  state->setMounted(true);
  state->describe(nullptr);
  state->home();
  state->back();
  ASSERT_EQ(navigator.snackbars.size(), 2u) << "a press without a web view shows the notice";
  for (const auto& s : navigator.snackbars) {
    EXPECT_EQ(s.title, "Error");
    EXPECT_EQ(s.message, "Button Not Initialize");
    EXPECT_EQ(s.place, Snackbar::Place::Top);
    EXPECT_EQ(s.duration, std::chrono::milliseconds(3000));
  }

  auto old = controller();
  auto current = controller();
  state->describe(old);
  state->describe(current);
  state->home();
  state->home();  // loads home again even when it is already shown
  // The press reaches the web view although neither controller has answered a canGoBack question
  // yet.
  state->back();
  EXPECT_TRUE(old->loads.empty());
  EXPECT_EQ(old->backs, 0);
  EXPECT_EQ(current->loads,
            (std::vector<std::string>{"https://home.test/start", "https://home.test/start"}));
  EXPECT_EQ(current->backs, 1);
  EXPECT_EQ(navigator.snackbars.size(), 2u);
}

TEST_F(NavbarCustomStateTest, AnswersAndNoticesAfterTheBarIsGoneAreDropped) {
  auto web = controller();
  state->describe(web);
  state->setMounted(true);
  // The web view outlives the state here and still holds one unanswered question and the history
  // listener. Both callbacks must notice that their state is gone before they touch it.
  state.reset();
  web->answerAll(true);
  web->listener();
  EXPECT_EQ(renders, 0);
  EXPECT_TRUE(web->questions.empty());
}

}  // namespace
}  // namespace tavrin
