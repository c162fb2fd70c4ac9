// Power loss: the crash tests' workload runs on a file system in memory that records every change
// and flush; then every crash point of the run is replayed with every image of the files that
// may survive a power loss there (see power_loss_file_system.h). Each image must open, hold the
// state after a prefix of the workload, keep everything a finished compaction made durable, and
// open a second time without repair.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "box_fixture.h"
#include "crash_workload.h"
#include "power_loss_file_system.h"

namespace tavrin::storage::testing {
namespace {

using Event = PowerLossFileSystem::Event;

const char kDir[] = "/box";

struct Opened {
  std::string error;      // empty when the image opened
  std::string canonical;  // its content
  bool cleanAgain = true;
};

bool touchesBoxFiles(const Event& e) {
  if (e.kind == Event::Kind::Sync || e.kind == Event::Kind::SyncDirectory) return false;
  return e.path.ends_with(".kvbx") || e.path.ends_with(".kvbxc") || e.to.ends_with(".kvbx");
}

// Opens the box on the image, which must leave a sound box file and no compaction file, and, when
// that changed a box file (a repair, a compaction file moved or deleted), closes it and opens it
// again: the second open must change no box file and find the same content.
Opened openImage(const PowerLossFileSystem::Files& files) {
  Opened out;
  auto fs = std::make_shared<PowerLossFileSystem>(files);
  StepLoop loop;
  BoxStore store(loop, fs);
  store.init(kDir);
  auto box = openBox(loop, store, "crash");
  if (!box) {
    out.error = box.error().message;
    return out;
  }
  out.canonical = crash::canonical(crash::contentOf(*box.value()));
  // The open leaves a sound box file and no compaction file.
  const auto left = fs->file(std::string(kDir) + "/crash.kvbx");
  if (!left || fs->file(std::string(kDir) + "/crash.kvbxc")) {
    out.cleanAgain = false;
  } else if (auto read = readBoxFile(left->data(), left->size()); !read || read.value().repairAt) {
    out.cleanAgain = false;
  }
  bool changed = false;
  for (const auto& e : fs->events()) changed = changed || touchesBoxFiles(e);
  // An open that changed nothing would only do the same again.
  if (!changed) return out;
  std::optional<Status> closed;
  store.close(box.value(), into(closed));
  if (!await(loop, closed, "closing the box").ok()) out.error = "close failed";

  const size_t before = fs->events().size();
  BoxStore again(loop, fs);
  again.init(kDir);
  auto reopened = openBox(loop, again, "crash");
  if (!reopened) {
    out.error = "second open: " + reopened.error().message;
    return out;
  }
  for (size_t i = before; i < fs->events().size(); ++i) {
    if (touchesBoxFiles(fs->events()[i])) out.cleanAgain = false;
  }
  if (crash::canonical(crash::contentOf(*reopened.value())) != out.canonical) {
    out.cleanAgain = false;
  }
  return out;
}

struct Workload {
  const char* name;
  uint32_t seed;
  crash::WorkloadShape shape;
};

void PrintTo(const Workload& workload, std::ostream* os) {
  *os << workload.name;
}

class PowerLossTest : public ::testing::TestWithParam<Workload> {};

TEST_P(PowerLossTest, EveryCrashPointOpensToAPrefixAndKeepsWhatACompactionMadeDurable) {
  const auto ops = crash::makeWorkload(GetParam().seed, GetParam().shape);
  const crash::States states(ops);

  auto fs = std::make_shared<PowerLossFileSystem>();
  {
    StepLoop loop;
    BoxStore store(loop, fs);
    store.init(kDir);
    auto box = openBox(loop, store, "crash");
    ASSERT_TRUE(box.ok()) << box.error().message;
    for (size_t i = 0; i < ops.size(); ++i) {
      fs->mark = i;
      std::optional<Status> done;
      crash::issue(*box.value(), ops[i], into(done));
      ASSERT_TRUE(await(loop, done, "write " + std::to_string(i)).ok());
    }
    fs->mark = ops.size();
  }
  const auto& events = fs->events();
  int compactions = 0;
  for (const auto& e : events) compactions += e.kind == Event::Kind::SyncDirectory;
  ASSERT_GE(compactions, 2) << "the workload should compact at least twice";

  std::vector<Opened> opened;
  size_t imagesChecked = 0, tornMultiKey = 0, belowLastWrite = 0;
  size_t floor = 0;  // writes that a finished compaction has made durable
  // The store prints a line for every repair, so standard output is captured meanwhile; the first
  // problem is kept and reported after that (a failure printed now would be captured too).
  std::string problem;
  ::testing::internal::CaptureStdout();
  PowerLossReplay(events).run(
      [&](const PowerLossFileSystem::Files& files, size_t id) {
        if (!problem.empty()) return;
        if (id != opened.size()) problem = "images out of order";
        opened.push_back(openImage(files));
      },
      [&](size_t p, const std::vector<size_t>& ids) {
        if (!problem.empty()) return;
        // The compaction of write c was durable once its directory flush was done.
        if (p > 0 && events[p - 1].kind == Event::Kind::SyncDirectory) {
          floor = events[p - 1].op + 1;
        }
        const size_t inFlight = p < events.size() ? events[p].op : ops.size();
        const std::string where =
            "crash point " + std::to_string(p) + " (write " + std::to_string(inFlight) + "): ";
        for (size_t id : ids) {
          ++imagesChecked;
          const Opened& image = opened[id];
          if (!image.error.empty()) {
            problem = where + "the box did not open: " + image.error;
          } else if (!image.cleanAgain) {
            problem = where + "the open left a box file that the next open repairs";
          }
          if (!problem.empty()) return;
          bool prefix = false, durable = false;
          for (const crash::Point& s : states.pointsOf(image.canonical)) {
            if (s.ops <= inFlight || (s.ops == inFlight + 1 && s.frames == 0)) {
              prefix = true;
              if (s.ops >= floor) {
                durable = true;
                if (s.frames > 0) ++tornMultiKey;
                if (s.ops < inFlight) ++belowLastWrite;
                break;
              }
            }
          }
          if (!prefix) {
            problem = where + "the image holds no state of a prefix of the writes";
          } else if (!durable) {
            problem = where + "the image lost writes before " + std::to_string(floor) +
                      " that a compaction had made durable";
          }
          if (!problem.empty()) return;
        }
      });
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(problem.empty()) << problem;
  size_t repairs = 0, restores = 0;
  for (size_t at = 0; (at = printed.find("Recovering", at)) != std::string::npos; ++at) ++repairs;
  for (size_t at = 0; (at = printed.find("Restoring", at)) != std::string::npos; ++at) ++restores;

  std::ostringstream summary;
  summary << "power loss (" << GetParam().name << "): " << ops.size() << " writes, " << compactions
          << " compactions, " << events.size() + 1 << " crash points replayed as " << imagesChecked
          << " surviving images (" << opened.size() << " distinct): " << repairs
          << " opens cut a torn tail, " << restores << " restored a compaction file, "
          << belowLastWrite << " images lost unflushed writes (allowed), " << tornMultiKey
          << " held a multi-key write cut after its first frames";
  std::printf("%s\n", summary.str().c_str());
  RecordProperty("summary", summary.str());
  EXPECT_GT(tornMultiKey, 0u);
}

// Short values over twenty keys; long values (appends of several pages); few keys, so that
// compactions come often and a box is sometimes emptied.
INSTANTIATE_TEST_SUITE_P(Box, PowerLossTest,
                         ::testing::Values(Workload{"short values", 424242, {300, 16, 4, 8, 64}},
                                           Workload{"long values", 77, {150, 16, 4, 200, 2500}},
                                           Workload{"few keys", 9001, {400, 3, 1, 1, 40}}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace tavrin::storage::testing
