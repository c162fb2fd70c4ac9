// The box store's costs beside their floors: the same bytes read and checksummed (for a write:
// checksummed and written). Each benchmark reports
//   floor_us               the floor on the same data, per operation (wall time)
//   ratio                  the benchmark's time per operation divided by floor_us
//   cpu_us, floor_cpu_us,  the same in this thread's CPU time, which a machine busy with other
//   cpu_ratio              work inflates far less
// Compaction also reports io_floor_us/io_ratio: reading the file and writing, flushing and
// renaming the compacted half. Files go to $TMPDIR (default /tmp).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/loop.h"
#include "storage/box.h"
#include "storage/box_store.h"
#include "storage/frame_codec.h"

namespace {

using namespace tavrin;
using namespace tavrin::storage;
using Clock = std::chrono::steady_clock;

// Wall time and this thread's CPU time, in microseconds. The CPU figures stay meaningful on a
// machine shared with other work, where the wall figures are inflated by waiting for a core.
struct Stamp {
  Clock::time_point wall = Clock::now();
  double cpuUs = threadCpuUs();

  static double threadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
  }
};
struct Span {
  double wallUs = 0;
  double cpuUs = 0;
  Span& operator+=(const Span& o) {
    wallUs += o.wallUs;
    cpuUs += o.cpuUs;
    return *this;
  }
};
Span since(const Stamp& start) {
  const Stamp now;
  return Span{std::chrono::duration<double, std::micro>(now.wall - start.wall).count(),
              now.cpuUs - start.cpuUs};
}

class DrainLoop final : public Loop {
 public:
  void post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  void delay(std::chrono::milliseconds, std::function<void()> fn) override {
    posted_.push_back(std::move(fn));
  }
  void drain() {
    while (!posted_.empty()) {
      auto fn = std::move(posted_.front());
      posted_.pop_front();
      fn();
    }
  }

 private:
  std::deque<std::function<void()>> posted_;
};

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::perror("mkdtemp");
    path_ = pattern;
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string keyName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "key-%06d", i);
  return buf;
}

// A settings-sized entry: a short text key and a short text value.
Frame entry(int i, int generation) {
  return Frame{keyName(i),
               Value::text("value-" + std::to_string(generation) + "-" + std::to_string(i))};
}

std::vector<uint8_t> encodeAll(const std::vector<Frame>& frames) {
  std::vector<uint32_t> lengths;
  auto bytes = encodeFrames(frames, lengths);
  if (!bytes) {
    std::fprintf(stderr, "encode: %s\n", bytes.error().message.c_str());
    std::abort();
  }
  return bytes.value();
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Opens, reads whole and checksums the file: what any open of it must at least do.
Span readAndChecksum(const std::string& path) {
  const Stamp start;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  auto data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  ssize_t got = ::pread(fd, data.get(), static_cast<size_t>(size), 0);
  uint32_t crc = crc32(data.get(), static_cast<size_t>(got));
  benchmark::DoNotOptimize(crc);
  ::close(fd);
  return since(start);
}

// The mean of a floor, measured often enough to be stable.
Span meanOf(const std::function<Span()>& once) {
  Span total;
  int n = 0;
  const auto until = Clock::now() + std::chrono::milliseconds(300);
  while (n < 5 || Clock::now() < until) {
    total += once();
    ++n;
  }
  return Span{total.wallUs / n, total.cpuUs / n};
}

std::shared_ptr<Box> open(DrainLoop& loop, BoxStore& store) {
  std::shared_ptr<Box> box;
  store.openBox("bench", [&](Result<std::shared_ptr<Box>> r) {
    if (!r) {
      std::fprintf(stderr, "open: %s\n", r.error().message.c_str());
      std::abort();
    }
    box = r.value();
  });
  loop.drain();
  return box;
}

void closeBox(DrainLoop& loop, BoxStore& store, std::shared_ptr<Box>& box) {
  store.close(box);
  loop.drain();
  box.reset();
}

// Sets the iteration's (wall) time for the benchmark and adds it to `total`.
void record(benchmark::State& state, Span& total, const Span& span) {
  state.SetIterationTime(span.wallUs / 1e6);
  total += span;
}

void report(benchmark::State& state, const Span& total, const Span& floor) {
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_us"] = floor.wallUs;
  state.counters["ratio"] = total.wallUs / n / floor.wallUs;
  state.counters["cpu_us"] = total.cpuUs / n;
  state.counters["floor_cpu_us"] = floor.cpuUs;
  state.counters["cpu_ratio"] = total.cpuUs / n / floor.cpuUs;
}

void BM_OpenBox(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  BenchDir dir;
  std::vector<Frame> frames;
  for (int i = 0; i < entries; ++i) frames.push_back(entry(i, 0));
  const auto bytes = encodeAll(frames);
  writeFile(dir.file("bench.kvbx"), bytes);

  DrainLoop loop;
  Span total;
  for (auto _ : state) {
    BoxStore store(loop);
    store.init(dir.path());
    const Stamp start;
    auto box = open(loop, store);
    record(state, total, since(start));
    if (box->length() != static_cast<size_t>(entries)) std::abort();
    closeBox(loop, store, box);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  report(state, total, meanOf([&] { return readAndChecksum(dir.file("bench.kvbx")); }));
}
BENCHMARK(BM_OpenBox)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One write request of one frame into a box of 1,000 entries; new keys, so no compaction runs.
void BM_PutOneFrame(benchmark::State& state) {
  BenchDir dir;
  std::vector<Frame> frames;
  for (int i = 0; i < 1000; ++i) frames.push_back(entry(i, 0));
  writeFile(dir.file("bench.kvbx"), encodeAll(frames));
  DrainLoop loop;
  BoxStore store(loop);
  store.init(dir.path());
  auto box = open(loop, store);

  int next = 1000;
  Span total;
  for (auto _ : state) {
    bool ok = false;
    const std::string key = keyName(next++);
    const Stamp start;
    box->put(key, Value::text("right"), [&](Status s) { ok = s.ok(); });
    loop.drain();
    record(state, total, since(start));
    if (!ok) std::abort();
  }
  closeBox(loop, store, box);

  // Floor: the same frame's bytes checksummed and written at the end of a file.
  const auto frame = encodeAll({Frame{keyName(0), Value::text("right")}});
  int fd = ::open(dir.file("floor").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  off_t at = 0;
  const Span floor = meanOf([&] {
    const Stamp start;
    uint32_t crc = crc32(frame.data(), frame.size());
    benchmark::DoNotOptimize(crc);
    if (::pwrite(fd, frame.data(), frame.size(), at) < 0) std::abort();
    at += static_cast<off_t>(frame.size());
    return since(start);
  });
  ::close(fd);
  report(state, total, floor);
}
BENCHMARK(BM_PutOneFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 100,000 live frames interleaved with 100,000 obsolete ones, compacted.
void BM_Compact(benchmark::State& state) {
  const int live = static_cast<int>(state.range(0));
  BenchDir dir;
  std::vector<Frame> frames;
  for (int i = 0; i < live; ++i) {
    frames.push_back(entry(i, 0));
    frames.push_back(entry(i, 1));
  }
  const auto bytes = encodeAll(frames);
  const std::string path = dir.file("bench.kvbx");

  DrainLoop loop;
  Span total;
  for (auto _ : state) {
    writeFile(path, bytes);
    BoxStore store(loop);
    store.init(dir.path());
    auto box = open(loop, store);
    if (box->obsoleteCount() != static_cast<uint64_t>(live)) std::abort();
    bool ok = false;
    const Stamp start;
    box->compact([&](Status s) { ok = s.ok(); });
    loop.drain();
    record(state, total, since(start));
    if (!ok || box->obsoleteCount() != 0) std::abort();
    closeBox(loop, store, box);
  }
  report(state, total, meanOf([&] { return readAndChecksum(path); }));

  // The I/O any crash-safe compaction needs: read the file, write the live half to a new file,
  // flush it, rename it into place and flush the directory.
  const std::vector<uint8_t> half(bytes.begin(),
                                  bytes.begin() + static_cast<long>(bytes.size() / 2));
  const std::string other = dir.file("io.kvbxc");
  const Span io = meanOf([&] {
    const Stamp start;
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto data = std::make_unique_for_overwrite<uint8_t[]>(bytes.size());
    if (::pread(in, data.get(), bytes.size(), 0) < 0) std::abort();
    ::close(in);
    int out = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::pwrite(out, half.data(), half.size(), 0) < 0) std::abort();
    ::fsync(out);
    ::close(out);
    ::rename(other.c_str(), dir.file("io.kvbx").c_str());
    int d = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(d);
    ::close(d);
    return since(start);
  });
  state.counters["io_floor_us"] = io.wallUs;
  state.counters["io_ratio"] = total.wallUs / static_cast<double>(state.iterations()) / io.wallUs;
}
BENCHMARK(BM_Compact)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
