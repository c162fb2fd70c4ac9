// The kill loop: the driver program writes the seeded workload to a box and is killed with
// SIGKILL, at random moments and at chosen points of its file work (inside compactions, halfway
// through large appends). After each kill the box must open holding exactly the state after a
// prefix of the workload that includes every acknowledged write, and the open after that must
// find nothing to repair.
//
// TAVRIN_CRASH_KILLS sets the number of kills (default 200, 50 in the sanitizer build);
// scripts/crash-loop.sh runs 10,000.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "box_fixture.h"
#include "crash_workload.h"

#ifndef TAVRIN_CRASH_DRIVER
#error "TAVRIN_CRASH_DRIVER names the box_crash_driver program"
#endif

namespace tavrin::storage::testing {
namespace {

using crash::Point;

// Ten keys, so that 150 writes compact the box two or three times; values large enough that a
// multi-key write often spans pages (a kill can cut it) and a compaction copies kilobytes.
const crash::WorkloadShape kShape{150, 8, 2, 100, 2500};

struct DriverRun {
  size_t acked = 0;       // writes acknowledged before the kill
  bool finished = false;  // ran to the end: the kill came too late or the point was never reached
  bool killed = false;
  std::string failure;  // a write or the open failed in the driver
};

// Starts the driver and kills it once `killAfterAcks` writes are acknowledged and `delayUs` more
// microseconds have passed (no kill from here when `killAfterAcks` is absent).
DriverRun runDriver(const std::string& dir, uint32_t seed, const std::string& point,
                    std::optional<size_t> killAfterAcks, int delayUs) {
  DriverRun run;
  int out[2];
  if (::pipe(out) != 0) {
    run.failure = "pipe failed";
    return run;
  }
  std::vector<std::string> args = {TAVRIN_CRASH_DRIVER,
                                   dir,
                                   std::to_string(seed),
                                   std::to_string(kShape.ops),
                                   std::to_string(kShape.textKeys),
                                   std::to_string(kShape.intKeys),
                                   std::to_string(kShape.minValue),
                                   std::to_string(kShape.maxValue)};
  if (!point.empty()) args.push_back(point);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(TAVRIN_CRASH_DRIVER, argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string pending;
  bool sentKill = false;
  char buffer[4096];
  while (true) {
    // A whole run takes milliseconds; a driver silent this long is stuck.
    pollfd ready{out[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, 30000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      ::kill(pid, SIGKILL);
      run.failure = "the driver printed nothing for 30 s after write " + std::to_string(run.acked);
      sentKill = true;
    }
    const ssize_t n = polled > 0 ? ::read(out[0], buffer, sizeof buffer) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (line.starts_with("ack ")) {
        const size_t seq = std::stoul(line.substr(4));
        if (seq != run.acked) run.failure = "acknowledged out of order: " + line;
        run.acked = seq + 1;
      } else if (line == "done") {
        run.finished = true;
      } else if (line.starts_with("failed")) {
        run.failure = line;
      }
    }
    if (!sentKill && killAfterAcks && run.acked >= *killAfterAcks) {
      if (delayUs > 0) ::usleep(static_cast<useconds_t>(delayUs));
      ::kill(pid, SIGKILL);
      sentKill = true;
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && run.failure.empty()) {
    run.failure = "driver exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return run;
}

struct Figures {
  int kills = 0;
  int randomKills = 0;
  int chosenKills = 0;
  int finishedFirst = 0;
  size_t acknowledged = 0;
  int repaired = 0;             // opens that cut a torn tail
  int restored = 0;             // opens that moved a compaction file into place
  int compactionFilesLeft = 0;  // compaction files found beside the box file (deleted at open)
  int inFlightKept = 0;         // the write in flight at the kill was found whole
  int tornMultiKey = 0;         // a multi-key write found with only its first frames
};

class KillLoopTest : public ::testing::Test {
 protected:
  // Opens the box after a kill and checks it against the workload; adds to the figures.
  void check(const std::string& dir, const std::vector<crash::Op>& ops, const crash::States& states,
             const DriverRun& run, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(run.failure.empty()) << run.failure;
    figures.acknowledged += run.acked;
    if (fileExists(dir + "/crash.kvbxc") && fileExists(dir + "/crash.kvbx")) {
      ++figures.compactionFilesLeft;
    }

    StepLoop loop;
    BoxStore store(loop);
    store.init(dir);
    ::testing::internal::CaptureStdout();
    auto box = openBox(loop, store, "crash");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(box.ok()) << "the box did not open after the kill: " << box.error().message;
    if (printed.find("Recovering corrupted box.") != std::string::npos) ++figures.repaired;
    if (printed.find("Restoring compacted file.") != std::string::npos) ++figures.restored;
    const crash::Content content = crash::contentOf(*box.value());
    const std::string found = crash::canonical(content);

    // Every acknowledged write is in; the one in flight may be whole, missing, or (a multi-key
    // write) cut after some of its frames.
    std::optional<Point> match;
    for (const Point& p : states.pointsOf(found)) {
      if (p.ops == run.acked || (p.ops == run.acked + 1 && p.frames == 0)) {
        if (!match || p.frames == 0) match = p;
      }
    }
    ASSERT_TRUE(match) << "the box holds no state between write " << run.acked
                       << " (the first not acknowledged) and the next; " << content.size()
                       << " keys; it matches " << states.pointsOf(found).size()
                       << " states of the workload";
    if (match->frames > 0) {
      EXPECT_EQ(ops[match->ops].kind, crash::Op::Kind::PutAll);
      ++figures.tornMultiKey;
    } else if (match->ops == run.acked + 1) {
      ++figures.inFlightKept;
    }
    std::optional<Status> closed;
    store.close(box.value(), into(closed));
    ASSERT_TRUE(await(loop, closed, "closing the box").ok());

    // The open after that finds a sound file and no leftovers.
    EXPECT_FALSE(fileExists(dir + "/crash.kvbxc"));
    StepLoop againLoop;
    BoxStore againStore(againLoop);
    againStore.init(dir);
    ::testing::internal::CaptureStdout();
    auto again = openBox(againLoop, againStore, "crash");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the second open was not clean";
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(crash::contentOf(*again.value()), content);
  }

  Figures figures;
};

// "torn-multi-key:K" names the append of the K-th multi-key write whose first half holds its
// first frame whole: cut there, that write is found with only its first frames. Each write is
// one append of the box file, so write i is append i + 1.
std::string tornMultiKeyAppend(const std::vector<crash::Op>& ops, const std::string& point) {
  int wanted = std::stoi(point.substr(point.find(':') + 1));
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind != crash::Op::Kind::PutAll) continue;
    std::vector<uint32_t> lengths;
    const size_t size = encodeFrames(ops[i].frames, lengths).value().size();
    if (lengths[0] <= size / 2 && --wanted == 0) return "torn-append:" + std::to_string(i + 1);
  }
  return "torn-append:1";
}

int killsWanted() {
  const char* text = std::getenv("TAVRIN_CRASH_KILLS");
  const int n = text ? std::atoi(text) : 0;
#ifdef TAVRIN_CRASH_SANITIZED
  // The sanitizer build runs the chosen points and a few random kills: each run is many times
  // slower there.
  constexpr int kDefault = 50;
#else
  constexpr int kDefault = 200;
#endif
  return n > 0 ? n : kDefault;
}

TEST_F(KillLoopTest, EveryKillLeavesAPrefixHoldingEveryAcknowledgedWrite) {
  const int total = killsWanted();
  // Chosen points: every step of the first two compactions, and appends cut halfway (multi-key
  // writes among them).
  std::vector<std::string> chosen;
  for (const char* kind :
       {"compaction-open", "compaction-write", "torn-compaction-write", "compaction-sync", "rename",
        "after-rename", "directory-sync", "after-directory-sync"}) {
    for (int n = 1; n <= 2; ++n) chosen.push_back(std::string(kind) + ":" + std::to_string(n));
  }
  // (Resolved against each run's workload below.)
  for (int n = 1; n <= 6; ++n) chosen.push_back("torn-multi-key:" + std::to_string(n));
  for (int n : {1, 2, 61, 62, 140}) chosen.push_back("torn-append:" + std::to_string(n));
  for (int n : {1, 45, 120}) chosen.push_back("append:" + std::to_string(n));

  std::mt19937 random(20261215);
  // Runs that end before their kill are checked too, but do not count as kills.
  for (int attempt = 0; figures.kills < total && !HasFatalFailure(); ++attempt) {
    const int kill = figures.kills;
    const uint32_t seed = 7000 + static_cast<uint32_t>(attempt);
    const auto ops = crash::makeWorkload(seed, kShape);
    const crash::States states(ops);
    TempDir dir;
    const bool atPoint = static_cast<size_t>(kill) < chosen.size();
    DriverRun run;
    std::string what;
    if (atPoint) {
      std::string point = chosen[kill];
      if (point.starts_with("torn-multi-key:")) point = tornMultiKeyAppend(ops, point);
      what = "kill at " + point + ", seed " + std::to_string(seed);
      run = runDriver(dir.path(), seed, point, std::nullopt, 0);
      ++figures.chosenKills;
      ASSERT_TRUE(run.killed && !run.finished)
          << what << ": the point was never reached (" << run.acked << " writes acknowledged)";
    } else {
      const size_t afterAcks = random() % static_cast<size_t>(kShape.ops);
      const int delayUs = static_cast<int>(random() % 250);
      what = "kill after " + std::to_string(afterAcks) + " acknowledgements and " +
             std::to_string(delayUs) + " us, seed " + std::to_string(seed);
      run = runDriver(dir.path(), seed, "", afterAcks, delayUs);
      if (run.killed) ++figures.randomKills;
      if (run.finished) ++figures.finishedFirst;
    }
    if (run.killed) ++figures.kills;
    check(dir.path(), ops, states, run, what);
  }

  std::ostringstream summary;
  summary << "kill loop: " << figures.kills << " kills (" << figures.randomKills << " at random, "
          << figures.chosenKills << " at chosen points; " << figures.finishedFirst
          << " more runs finished before their kill and were checked too), " << figures.acknowledged
          << " acknowledged writes checked; after the kill: " << figures.repaired
          << " opens cut a torn tail, " << figures.compactionFilesLeft
          << " compaction files deleted, " << figures.restored
          << " compaction files restored, the write in flight found whole " << figures.inFlightKept
          << " times, a multi-key write found cut after its first frames " << figures.tornMultiKey
          << " times";
  std::printf("%s\n", summary.str().c_str());
  RecordProperty("summary", summary.str());
  EXPECT_GT(figures.tornMultiKey, 0) << "no kill cut a multi-key write: the limit is untested";
}

}  // namespace
}  // namespace tavrin::storage::testing
