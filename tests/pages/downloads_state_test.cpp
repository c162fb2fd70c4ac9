#include "pages/downloads_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/manual_loop.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::ManualLoop;
using Phase = DownloadsState::Phase;

// What the engine's side of one download holds; the test keeps it after the state took the
// download itself.
struct DownloadRecord {
  DownloadEvents events;
  std::optional<std::string> destination;
  int cancels = 0;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  double progress = 0;
  bool dropped = false;
};

class FakeDownload : public Download {
 public:
  explicit FakeDownload(std::shared_ptr<DownloadRecord> r) : r_(std::move(r)) {}
  ~FakeDownload() override { r_->dropped = true; }
  void setEvents(DownloadEvents events) override { r_->events = std::move(events); }
  void setDestination(const std::string& path) override { r_->destination = path; }
  void cancel() override { ++r_->cancels; }
  std::uint64_t receivedBytes() const override { return r_->received; }
  std::uint64_t totalBytes() const override { return r_->total; }
  double progress() const override { return r_->progress; }

 private:
  std::shared_ptr<DownloadRecord> r_;
};

class FakeSource : public DownloadSource {
 public:
  std::unique_ptr<Listening> listen(Listener listener) override {
    listeners.push_back(std::make_shared<Listener>(std::move(listener)));
    struct Handle : Listening {
      FakeSource* source;
      std::shared_ptr<Listener> listener;
      ~Handle() override { std::erase(source->listeners, listener); }
    };
    auto h = std::make_unique<Handle>();
    h->source = this;
    h->listener = listeners.back();
    return h;
  }

  // A download the engine starts, given to the newest listener.
  std::shared_ptr<DownloadRecord> start() {
    auto r = std::make_shared<DownloadRecord>();
    if (!listeners.empty()) (*listeners.back())(std::make_unique<FakeDownload>(r));
    return r;
  }

  std::vector<std::shared_ptr<Listener>> listeners;
};

struct ReservationRecord {
  std::string name;
  std::string finalPath;
  std::string workPath;
  Status commitResult = okStatus();
  std::optional<std::string> committedAs;  // set by commit() to take another name
  int commits = 0;
  bool abandoned = false;
  bool dropped = false;
};

class FakeReservation : public DownloadReservation {
 public:
  explicit FakeReservation(std::shared_ptr<ReservationRecord> r) : r_(std::move(r)) {}
  // As the port promises: dropped uncommitted, it is abandoned.
  ~FakeReservation() override {
    r_->dropped = true;
    if (!committed_) r_->abandoned = true;
  }
  const std::string& finalPath() const override { return r_->finalPath; }
  const std::string& name() const override { return r_->name; }
  const std::string& workPath() const override { return r_->workPath; }
  Status commit() override {
    ++r_->commits;
    if (!r_->commitResult) {
      r_->abandoned = true;
      return r_->commitResult;
    }
    committed_ = true;
    if (r_->committedAs) {
      r_->name = *r_->committedAs;
      r_->finalPath = r_->finalPath.substr(0, r_->finalPath.rfind('/') + 1) + r_->name;
    }
    return okStatus();
  }
  void abandon() override { r_->abandoned = true; }

 private:
  std::shared_ptr<ReservationRecord> r_;
  bool committed_ = false;
};

// A folder where `taken` names are held already; reservations are recorded, not made.
class FakeFolder : public DownloadFolder {
 public:
  Result<std::string> directory() override { return dir; }
  Result<std::unique_ptr<DownloadReservation>> reserve(const std::string& d,
                                                       Candidates candidates) override {
    reservedIn.push_back(d);
    tried.push_back(candidates(0));
    if (reserveError) return *reserveError;
    int n = 0;
    while (taken.count(candidates(n))) ++n;
    auto r = std::make_shared<ReservationRecord>();
    r->name = candidates(n);
    taken.insert(r->name);
    r->finalPath = d + "/" + r->name;
    r->workPath = d + "/.work/" + r->name;
    reservations.push_back(r);
    return std::unique_ptr<DownloadReservation>(std::make_unique<FakeReservation>(r));
  }
  void removeLeftovers(const std::string& d) override { swept.push_back(d); }

  Result<std::string> dir = std::string("/home/p/Downloads");
  std::optional<Error> reserveError;
  std::set<std::string> taken;
  std::vector<std::string> reservedIn;
  std::vector<std::string> tried;  // the first candidate of each reservation
  std::vector<std::string> swept;
  std::vector<std::shared_ptr<ReservationRecord>> reservations;
};

class FakeFileManager : public FileManager {
 public:
  void showItem(const std::string& path, std::function<void(bool)> done) override {
    shown.push_back(path);
    pending.push_back(std::move(done));
  }
  std::vector<std::string> shown;
  std::vector<std::function<void(bool)>> pending;
};

class FakeLauncher : public UrlLauncher {
 public:
  void canLaunch(const std::string&, std::function<void(Result<bool>)>) override {}
  void launch(const std::string& url, bool, std::function<void(Result<bool>)> done) override {
    launched.push_back(url);
    pending.push_back(std::move(done));
  }
  std::vector<std::string> launched;
  std::vector<std::function<void(Result<bool>)>> pending;
};

// Written down from g_format_size(), which the notices used before: the same text to the byte,
// the no-break space and the rounding of the doubles included (1950 bytes are 1.9 kB, 1050 are
// 1.1 kB).
// Readers are told of a new download and of its end, never of its progress.
TEST(DownloadAnnouncements, TellANewDownloadAndHowItEndedOnly) {
  struct Case {
    std::optional<Phase> before;
    Phase now;
    bool told;
  };
  const Case cases[] = {
      {std::nullopt, Phase::Starting, true},    {std::nullopt, Phase::Running, true},
      {std::nullopt, Phase::Done, true},        {Phase::Starting, Phase::Starting, false},
      {Phase::Starting, Phase::Running, false}, {Phase::Running, Phase::Running, false},
      {Phase::Running, Phase::Done, true},      {Phase::Running, Phase::Failed, true},
      {Phase::Starting, Phase::Failed, true},   {Phase::Running, Phase::Cancelled, true},
      {Phase::Done, Phase::Done, false},
  };
  for (const Case& c : cases) {
    DownloadsState::Notice n;
    n.phase = c.now;
    EXPECT_EQ(DownloadsState::announces(c.before, n), c.told)
        << (c.before ? static_cast<int>(*c.before) : -1) << " -> " << static_cast<int>(c.now);
  }
}

TEST(DownloadSizeText, WritesSizesAsTheDesktopDoes) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {3, "3 bytes"},
      {999, "999 bytes"},
      {1000, "1.0\u00A0kB"},
      {1049, "1.0\u00A0kB"},
      {1050, "1.1\u00A0kB"},
      {1500, "1.5\u00A0kB"},
      {1950, "1.9\u00A0kB"},
      {1951, "2.0\u00A0kB"},
      {9999, "10.0\u00A0kB"},
      {65536, "65.5\u00A0kB"},
      {99950, "100.0\u00A0kB"},
      {262144, "262.1\u00A0kB"},
      {999949, "999.9\u00A0kB"},
      {999950, "1000.0\u00A0kB"},
      {999999, "1000.0\u00A0kB"},
      {1000000, "1.0\u00A0MB"},
      {1050000, "1.1\u00A0MB"},
      {999950000, "1000.0\u00A0MB"},
      {1000000000, "1.0\u00A0GB"},
      {123456789012, "123.5\u00A0GB"},
      {1000000000000, "1.0\u00A0TB"},
      {1000000000000000, "1.0\u00A0PB"},
      {999999999999999999, "1000.0\u00A0PB"},
      {1000000000000000000, "1.0\u00A0EB"},
      {18446744073709551615u, "18.4\u00A0EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(downloadSizeText(bytes), text) << bytes;
}

class DownloadsStateTest : public ::testing::Test {
 protected:
  DownloadsStateTest() { make(); }

  void make() {
    state_ = std::make_unique<DownloadsState>(
        DownloadsState::Deps{source_, folder_, fileManager_, launcher_, loop_,
                             [this] { return std::chrono::steady_clock::time_point(loop_.now()); }},
        [this] { ++changes_; });
  }

  std::vector<DownloadsState::Notice> notices() const { return state_->notices(); }
  DownloadsState::Notice only() const {
    auto n = notices();
    EXPECT_EQ(n.size(), 1u);
    return n.empty() ? DownloadsState::Notice{} : n[0];
  }

  // A download that has been given its place, with data under way.
  std::shared_ptr<DownloadRecord> running(const std::string& suggested) {
    auto d = source_.start();
    d->events.destinationAsked(suggested);
    return d;
  }
  std::shared_ptr<DownloadRecord> done(const std::string& suggested, std::uint64_t size) {
    auto d = running(suggested);
    d->received = size;
    d->events.finished();
    return d;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& n : notices()) out.push_back(n.title);
    return out;
  }

  ManualLoop loop_;
  FakeSource source_;
  FakeFolder folder_;
  FakeFileManager fileManager_;
  FakeLauncher launcher_;
  int changes_ = 0;
  std::unique_ptr<DownloadsState> state_;
};

TEST_F(DownloadsStateTest, ADownloadIsSavedUnderASafeFreeNameAndSaysWhere) {
  auto d = source_.start();
  DownloadsState::Notice n = only();
  EXPECT_EQ(n.title, "Download");
  EXPECT_EQ(n.status, "Starting…");
  EXPECT_EQ(n.accessibleName, "Download Starting…");
  EXPECT_TRUE(n.canCancel && n.progress.has_value());
  EXPECT_FALSE(n.canOpen || n.canShowInFolder || n.canDismiss);

  folder_.taken = {"notes.txt"};
  d->events.destinationAsked("notes.txt");
  ASSERT_EQ(folder_.reservations.size(), 1u);
  // An earlier run's leftovers go before the first name is held there.
  EXPECT_EQ(folder_.swept, std::vector<std::string>{"/home/p/Downloads"});
  EXPECT_EQ(folder_.tried, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(d->destination, "/home/p/Downloads/.work/notes (1).txt");
  n = only();
  EXPECT_EQ(n.phase, Phase::Running);
  EXPECT_EQ(n.title, "notes (1).txt");
  EXPECT_EQ(n.status, "Downloading…");
  EXPECT_EQ(n.accessibleName, "Download notes (1).txt: Downloading…");

  d->received = 1500;
  // Someone took the held name meanwhile: the data gets the next one.
  folder_.reservations[0]->committedAs = "notes (2).txt";
  d->events.finished();
  EXPECT_EQ(folder_.reservations[0]->commits, 1);
  EXPECT_FALSE(folder_.reservations[0]->abandoned);
  n = only();
  EXPECT_EQ(n.phase, Phase::Done);
  EXPECT_EQ(n.title, "notes (2).txt");
  EXPECT_EQ(n.status, "Saved in Downloads · 1.5\u00A0kB");
  EXPECT_EQ(n.accessibleName, "Download notes (2).txt: Saved in Downloads · 1.5\u00A0kB");
  EXPECT_TRUE(n.canOpen && n.canShowInFolder && n.canDismiss);
  EXPECT_FALSE(n.canCancel || n.progress.has_value());
  EXPECT_EQ(d->cancels, 0);

  // The next download in the same folder finds it swept already.
  running("b.bin");
  EXPECT_EQ(folder_.swept.size(), 1u);
}

TEST_F(DownloadsStateTest, TheFolderIsNamedAsAPersonReadsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/p/Downloads", "Saved in Downloads · 3 bytes"},
      {"/", "Saved in / · 3 bytes"},
      {"/home/p/L\xE4"
       "den",
       "Saved in L\uFFFDden · 3 bytes"},  // Latin-1, not UTF-8
  };
  for (const auto& [dir, status] : cases) {
    folder_.dir = dir;
    done("a.txt", 3);
    EXPECT_EQ(notices().back().status, status) << dir;
  }
}

TEST_F(DownloadsStateTest, ProgressIsWrittenAFewTimesASecondAndTheLastPieceIsNotLost) {
  auto d = running("big.bin");
  d->total = 262144;
  d->received = 1000;
  d->progress = 0.1;
  const int before = changes_;
  d->events.progressed();  // the first at once
  EXPECT_EQ(only().status, "1.0\u00A0kB of 262.1\u00A0kB");
  EXPECT_DOUBLE_EQ(*only().progress, 0.1);

  loop_.advance(50ms);
  d->received = 2000;
  d->events.progressed();
  loop_.advance(50ms);
  d->received = 65536;
  d->progress = 0.25;
  d->events.progressed();
  EXPECT_EQ(only().status, "1.0\u00A0kB of 262.1\u00A0kB");
  EXPECT_EQ(changes_, before + 1);

  // At the end of the interval, what arrived last, though the engine has gone quiet.
  loop_.advance(101ms);
  EXPECT_EQ(only().status, "65.5\u00A0kB of 262.1\u00A0kB");
  EXPECT_DOUBLE_EQ(*only().progress, 0.25);
  EXPECT_EQ(changes_, before + 2);
  EXPECT_TRUE(loop_.idle());
  // Progress is no event for screen readers.
  EXPECT_EQ(only().accessibleName, "Download big.bin: Downloading…");

  // A server that gives no size.
  d->total = 0;
  loop_.advance(1s);
  d->events.progressed();
  EXPECT_EQ(only().status, "65.5\u00A0kB");
}

TEST_F(DownloadsStateTest, AFailedDownloadSaysWhyAndLeavesNothing) {
  struct Case {
    DownloadFailure kind;
    std::string message;
    Phase phase;
    std::string status;
  };
  const Case cases[] = {
      {DownloadFailure::CancelledByPerson, "cancelled", Phase::Cancelled, "Cancelled"},
      {DownloadFailure::DestinationNotWritable, "No space left on device", Phase::Failed,
       "Not saved: the file could not be written (No space left on device)"},
      {DownloadFailure::Network, "Connection terminated unexpectedly", Phase::Failed,
       "Not saved: the connection was lost before the file was complete (Connection terminated "
       "unexpectedly)"},
      {DownloadFailure::Other, "Bad things", Phase::Failed, "Not saved: Bad things"},
      {DownloadFailure::Other, "", Phase::Failed, "Not saved: the download failed"},
  };
  for (const Case& c : cases) {
    state_.reset();
    folder_ = FakeFolder();
    make();
    auto d = running("f.txt");
    ASSERT_FALSE(folder_.reservations.empty());
    auto& reservation = *folder_.reservations.back();
    d->events.failed(c.kind, c.message);
    d->events.finished();  // must not save what failed
    DownloadsState::Notice n = only();
    EXPECT_EQ(n.phase, c.phase) << c.status;
    EXPECT_EQ(n.status, c.status);
    EXPECT_EQ(n.accessibleName, "Download f.txt: " + c.status);
    EXPECT_TRUE(reservation.abandoned && reservation.dropped) << c.status;
    EXPECT_EQ(reservation.commits, 0) << c.status;
    EXPECT_TRUE(n.canDismiss && !n.canCancel && !n.canOpen && !n.progress) << c.status;
  }
}

TEST_F(DownloadsStateTest, ADownloadWithNoPlaceToGoIsStoppedOnALaterTurn) {
  struct Case {
    const char* what;
    std::function<void(FakeFolder&)> breakIt;
    std::string status;
  };
  const Case cases[] = {
      {"no folder", [](FakeFolder& f) { f.dir = Error::generic("There is no home folder"); },
       "Not saved: There is no home folder"},
      {"no name", [](FakeFolder& f) { f.reserveError = Error::generic("Every name is taken"); },
       "Not saved: Every name is taken"},
  };
  for (const Case& c : cases) {
    state_.reset();
    folder_ = FakeFolder();
    make();
    c.breakIt(folder_);
    auto d = running("/etc/passwd");
    EXPECT_FALSE(d->destination.has_value()) << c.what;
    EXPECT_EQ(d->cancels, 0) << "cancelled inside the engine's question: " << c.what;
    DownloadsState::Notice n = only();
    EXPECT_EQ(n.phase, Phase::Failed) << c.what;
    EXPECT_EQ(n.title, "_etc_passwd") << c.what;
    EXPECT_EQ(n.status, c.status);

    loop_.runPending();
    EXPECT_EQ(d->cancels, 1) << c.what;
    // The engine's answer to the cancel keeps the reason.
    d->events.failed(DownloadFailure::CancelledByPerson, "cancelled");
    EXPECT_EQ(only().status, c.status);
  }
}

TEST_F(DownloadsStateTest, AFileThatCannotTakeItsNameIsNotSaved) {
  auto d = running("f.txt");
  folder_.reservations[0]->commitResult = Error::generic("Unable to save f.txt: Disk full");
  d->events.finished();
  EXPECT_EQ(only().phase, Phase::Failed);
  EXPECT_EQ(only().status, "Not saved: Unable to save f.txt: Disk full");
  EXPECT_FALSE(only().canOpen);
}

TEST_F(DownloadsStateTest, AtMostThreeNoticesAndTheOldestEndedOnesMakeRoom) {
  auto a = done("a.txt", 1);
  auto b = running("b.txt");
  auto c = running("c.txt");
  c->events.failed(DownloadFailure::Network, "lost");
  auto d = running("d.txt");
  EXPECT_EQ(titles(), (std::vector<std::string>{"b.txt", "c.txt", "d.txt"}));
  EXPECT_TRUE(a->dropped);
  EXPECT_EQ(a->cancels, 0);

  auto e = running("e.txt");  // b is still under way: c goes
  EXPECT_EQ(titles(), (std::vector<std::string>{"b.txt", "d.txt", "e.txt"}));
  EXPECT_TRUE(c->dropped);

  // Nothing has ended: the panel grows rather than drop a download under way.
  auto f = running("f.txt");
  EXPECT_EQ(notices().size(), 4u);
  EXPECT_EQ(b->cancels + d->cancels + e->cancels, 0);
}

TEST_F(DownloadsStateTest, LeavingTheScreenStopsWhatIsUnderWayAndForgetsTheRest) {
  auto saved = done("a.txt", 1);
  auto under = running("b.txt");
  auto& reservation = *folder_.reservations.back();
  state_->open(notices()[0].id);
  state_.reset();

  EXPECT_EQ(under->cancels, 1);
  EXPECT_TRUE(under->dropped && reservation.abandoned);
  EXPECT_EQ(saved->cancels, 0);
  EXPECT_TRUE(source_.listeners.empty());
  // Late answers and downloads reach nobody.
  launcher_.pending.at(0)(false);
  EXPECT_FALSE(source_.start()->events.destinationAsked);
}

TEST_F(DownloadsStateTest, TheNewestScreenGetsTheDownloads) {
  auto older = std::move(state_);
  make();
  source_.start();
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_TRUE(older->notices().empty());
  older.reset();
  source_.start();
  EXPECT_EQ(notices().size(), 2u);
}

TEST_F(DownloadsStateTest, OpenAndShowInFolderHandTheFileToTheDesktop) {
  folder_.dir = std::string("/home/p/My Files");
  done("résumé #1.pdf", 10);
  const std::uint64_t id = only().id;

  state_->open(id);
  ASSERT_EQ(launcher_.launched.size(), 1u);
  EXPECT_EQ(launcher_.launched[0], "file:///home/p/My%20Files/r%C3%A9sum%C3%A9%20%231.pdf");
  launcher_.pending[0](true);
  EXPECT_EQ(only().status, "Saved in My Files · 10 bytes");
  launcher_.pending[0](false);
  EXPECT_EQ(only().status, "No application here can open this file");
  launcher_.pending[0](Error::generic("Permission denied"));
  EXPECT_EQ(only().status, "Could not open this file: Permission denied");

  // A file manager shows the file itself.
  state_->showInFolder(id);
  EXPECT_EQ(fileManager_.shown, std::vector<std::string>{"/home/p/My Files/résumé #1.pdf"});
  fileManager_.pending[0](true);
  EXPECT_EQ(launcher_.launched.size(), 1u);
  // Without one, the folder goes to its default application.
  state_->showInFolder(id);
  fileManager_.pending[1](false);
  ASSERT_EQ(launcher_.launched.size(), 2u);
  EXPECT_EQ(launcher_.launched[1], "file:///home/p/My%20Files/");
  launcher_.pending[1](false);
  EXPECT_EQ(only().status, "No application here can show this folder");
  // Still named by what happened to the download.
  EXPECT_EQ(only().accessibleName, "Download résumé #1.pdf: Saved in My Files · 10 bytes");
}

#ifdef _WIN32
TEST_F(DownloadsStateTest, AWindowsPathBecomesAFileUrlWithItsDriveAndFolder) {
  folder_.dir = std::string("C:\\Users\\p\\My Files");
  done("report.pdf", 10);
  const std::uint64_t id = only().id;
  EXPECT_EQ(only().status, "Saved in My Files · 10 bytes");
  state_->open(id);
  ASSERT_EQ(launcher_.launched.size(), 1u);
  EXPECT_EQ(launcher_.launched[0], "file:///C:/Users/p/My%20Files/report.pdf");
  state_->showInFolder(id);
  fileManager_.pending[0](false);
  ASSERT_EQ(launcher_.launched.size(), 2u);
  EXPECT_EQ(launcher_.launched[1], "file:///C:/Users/p/My%20Files/");
}
#endif

TEST_F(DownloadsStateTest, ButtonsActOnlyInTheirPhase) {
  auto d = running("a.txt");
  const std::uint64_t id = only().id;
  state_->open(id);
  state_->showInFolder(id);
  state_->dismiss(id);
  loop_.runPending();
  EXPECT_TRUE(launcher_.launched.empty() && fileManager_.shown.empty());
  EXPECT_EQ(notices().size(), 1u);

  state_->cancel(id);
  EXPECT_EQ(d->cancels, 1);
  d->events.failed(DownloadFailure::CancelledByPerson, "");
  state_->cancel(id);  // ended: nothing left to stop
  EXPECT_EQ(d->cancels, 1);

  // Dismissed on a later turn, not inside the click.
  state_->dismiss(id);
  EXPECT_EQ(notices().size(), 1u);
  loop_.runPending();
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(d->dropped);
}

}  // namespace
}  // namespace tavrin
