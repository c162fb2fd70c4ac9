// box_crash_driver: runs the crash tests' seeded workload against box "crash" in DIR, one write
// at a time, and prints "ack N" as soon as write N's completion has arrived. The kill loop kills
// it with SIGKILL at random moments; with a KIND:N argument it kills itself at a chosen point of
// its file work instead, so that crashes land inside compactions and inside large appends.
//
//   box_crash_driver DIR SEED OPS TEXT-KEYS INT-KEYS MIN-VALUE MAX-VALUE [KIND:N]
//
// KIND is one of: append, torn-append (half of the append is written first), compaction-open,
// compaction-write, torn-compaction-write, compaction-sync, rename, after-rename,
// directory-sync, after-directory-sync. N counts calls of that kind from 1. Exit status 0 after
// "done" (the point was never reached), 1 when a write failed, 2 for bad arguments.
//
// Flushes to the disk are left out (see KillingFileSystem::sync).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>

#include "crash_workload.h"
#include "platform/linux/posix_file_system.h"
#include "storage/box_store.h"
#include "storage/file_system.h"

namespace tavrin::storage::crash {
namespace {

class QueueLoop final : public Loop {
 public:
  void post(std::function<void()> fn) override { queue_.push_back(std::move(fn)); }
  void delay(std::chrono::milliseconds, std::function<void()> fn) override {
    queue_.push_back(std::move(fn));
  }
  // Runs posted work until `done` holds; false when the queue ran dry first.
  bool runUntil(const std::function<bool()>& done) {
    while (!done() && !queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      fn();
    }
    return done();
  }

 private:
  std::deque<std::function<void()>> queue_;
};

// Printed with write(2) so that nothing waits in a buffer when the kill comes.
void say(const std::string& line) {
  const std::string text = line + "\n";
  size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + put, text.size() - put);
    if (n <= 0) return;
    put += static_cast<size_t>(n);
  }
}

[[noreturn]] void die() {
  ::kill(::getpid(), SIGKILL);
  std::abort();  // not reached
}

// The real file system without flushes, ending the process at the chosen call (if any).
class KillingFileSystem final : public PosixFileSystem {
 public:
  KillingFileSystem(std::string kind, int n) : kind_(std::move(kind)), n_(n) {}

  Result<int> open(const std::string& path, unsigned flags) override {
    if (path.ends_with(".kvbxc")) at("compaction-open");
    auto fd = PosixFileSystem::open(path, flags);
    if (fd) paths_[fd.value()] = path;
    return fd;
  }
  Status close(int fd) override {
    paths_.erase(fd);
    return PosixFileSystem::close(fd);
  }
  Result<size_t> pwrite(int fd, const uint8_t* data, size_t size, uint64_t offset) override {
    const std::string& path = paths_[fd];
    const bool compaction = path.ends_with(".kvbxc");
    const char* torn = compaction ? "torn-compaction-write" : "torn-append";
    if (reached(torn)) {
      (void)PosixFileSystem::pwrite(fd, data, size / 2, offset);
      die();
    }
    at(compaction ? "compaction-write" : "append");
    return PosixFileSystem::pwrite(fd, data, size, offset);
  }
  // A kill leaves the kernel's page cache in place, so flushes to the disk change nothing the
  // kill loop can see (the power-loss test covers them); skipping them keeps a run fast and
  // spares the shared disk.
  Status sync(int) override {
    at("compaction-sync");
    return okStatus();
  }
  Status rename(const std::string& from, const std::string& to) override {
    at("rename");
    Status status = PosixFileSystem::rename(from, to);
    at("after-rename");
    return status;
  }
  Status syncDirectory(const std::string&) override {
    at("directory-sync");
    at("after-directory-sync");
    return okStatus();
  }

 private:
  // Counts a call of this kind; true at the chosen one.
  bool reached(const char* kind) { return kind == kind_ && ++seen_ == n_; }
  void at(const char* kind) {
    if (reached(kind)) die();
  }

  std::string kind_;
  int n_;
  int seen_ = 0;
  std::map<int, std::string> paths_;
};

int run(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr,
                 "usage: box_crash_driver DIR SEED OPS TEXT-KEYS INT-KEYS MIN-VALUE MAX-VALUE "
                 "[KIND:N]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const auto seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  WorkloadShape shape;
  shape.ops = std::atoi(argv[3]);
  shape.textKeys = std::atoi(argv[4]);
  shape.intKeys = std::atoi(argv[5]);
  shape.minValue = std::strtoul(argv[6], nullptr, 10);
  shape.maxValue = std::strtoul(argv[7], nullptr, 10);
  std::string kind;
  int n = 0;
  if (argc == 9) {
    const std::string point = argv[8];
    const size_t colon = point.find(':');
    if (colon == std::string::npos) return 2;
    kind = point.substr(0, colon);
    n = std::atoi(point.c_str() + colon + 1);
  }
  auto fs = std::make_shared<KillingFileSystem>(kind, n);
  const std::vector<Op> ops = makeWorkload(seed, shape);

  QueueLoop loop;
  BoxStore store(loop, fs);
  store.init(dir);
  std::optional<Result<std::shared_ptr<Box>>> opened;
  store.openBox("crash", [&](Result<std::shared_ptr<Box>> r) { opened = std::move(r); });
  if (!loop.runUntil([&] { return opened.has_value(); }) || !opened->ok()) {
    say("failed open: " + (opened ? opened->error().message : std::string("never completed")));
    return 1;
  }
  Box& box = *opened->value();
  for (size_t i = 0; i < ops.size(); ++i) {
    std::optional<Status> done;
    issue(box, ops[i], [&](Status s) { done = std::move(s); });
    if (!loop.runUntil([&] { return done.has_value(); }) || !done->ok()) {
      say("failed " + std::to_string(i) + ": " +
          (done ? done->error().message : std::string("never completed")));
      return 1;
    }
    say("ack " + std::to_string(i));
  }
  say("done");
  return 0;
}

}  // namespace
}  // namespace tavrin::storage::crash

int main(int argc, char** argv) {
  return tavrin::storage::crash::run(argc, argv);
}
