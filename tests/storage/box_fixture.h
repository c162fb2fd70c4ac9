#pragma once

// Shared pieces of the box and box store tests: a loop that runs in bounded steps, a throw-away
// directory, a file system that fails on cue, and short helpers for files and frames.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/loop.h"
#include "platform/linux/posix_file_system.h"
#include "storage/box.h"
#include "storage/box_store.h"
#include "storage/file_system.h"
#include "storage/frame_codec.h"

namespace tavrin::storage::testing {

// Runs posted work one callback at a time, never more than a step budget, so a wait that is
// never satisfied ends instead of spinning.
class StepLoop final : public Loop {
 public:
  void post(std::function<void()> fn) override { posted_.push_back(std::move(fn)); }
  void delay(std::chrono::milliseconds, std::function<void()> fn) override {
    posted_.push_back(std::move(fn));
  }

  // Runs until `done` holds or nothing is left or the budget is spent; yields `done()`.
  bool runUntil(const std::function<bool()>& done, int budget = 1000000) {
    while (!done() && !posted_.empty() && budget-- > 0) {
      auto fn = std::move(posted_.front());
      posted_.pop_front();
      fn();
    }
    return done();
  }
  // Runs everything posted, within the budget; yields whether the loop went idle.
  bool drain(int budget = 1000000) {
    return runUntil([this] { return posted_.empty(); }, budget);
  }
  bool idle() const { return posted_.empty(); }

 private:
  std::deque<std::function<void()>> posted_;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-box-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The bytes of one write request holding these frames.
inline std::vector<uint8_t> encode(const std::vector<Frame>& frames) {
  std::vector<uint32_t> lengths;
  auto bytes = encodeFrames(frames, lengths);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().message);
  return bytes.ok() ? bytes.value() : std::vector<uint8_t>{};
}

inline Frame valueFrame(Key key, Value value) {
  return Frame{std::move(key), std::move(value)};
}
inline Frame deletion(Key key) {
  return Frame{std::move(key), std::nullopt};
}

inline std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The real file system, with faults on cue and counts of what was done to which path.
class FaultyFileSystem final : public PosixFileSystem {
 public:
  enum class WriteFault {
    Short,    // moves half the bytes and reports that
    NoSpace,  // moves nothing and fails with ENOSPC
  };

  // Faults for the next writes to any box file (".kvbx"), one per write call.
  std::deque<WriteFault> boxWriteFaults;
  bool failRename = false;
  bool failTruncate = false;       // every truncate fails with EIO
  bool failSyncDirectory = false;  // every directory flush fails with EIO
  // Runs before each rename is carried out, say to let another process in at that moment.
  std::function<void()> beforeRename;
  std::map<std::string, int> opens;  // by file name
  std::vector<std::string> openedPaths;
  int renames = 0;
  int openDescriptors = 0;
  int boxWrites = 0;  // write calls on box files

  Result<int> open(const std::string& path, unsigned flags) override {
    auto fd = PosixFileSystem::open(path, flags);
    if (fd) {
      ++opens[std::filesystem::path(path).filename().string()];
      openedPaths.push_back(path);
      ++openDescriptors;
      paths_[fd.value()] = path;
    }
    return fd;
  }
  Status close(int fd) override {
    --openDescriptors;
    paths_.erase(fd);
    return PosixFileSystem::close(fd);
  }
  Result<size_t> pwrite(int fd, const uint8_t* data, size_t size, uint64_t offset) override {
    if (paths_[fd].ends_with(".kvbx")) ++boxWrites;
    if (!boxWriteFaults.empty() && paths_[fd].ends_with(".kvbx")) {
      const WriteFault fault = boxWriteFaults.front();
      boxWriteFaults.pop_front();
      if (fault == WriteFault::NoSpace) {
        return Error::generic("Could not write a file: No space left on device (errno 28)");
      }
      return PosixFileSystem::pwrite(fd, data, size / 2, offset);
    }
    return PosixFileSystem::pwrite(fd, data, size, offset);
  }
  Status truncate(int fd, uint64_t size) override {
    if (failTruncate)
      return Error::generic("Could not truncate a file: Input/output error (errno 5)");
    return PosixFileSystem::truncate(fd, size);
  }
  Status syncDirectory(const std::string& path) override {
    if (failSyncDirectory)
      return Error::generic("Could not flush a file: Input/output error (errno 5)");
    return PosixFileSystem::syncDirectory(path);
  }
  Status rename(const std::string& from, const std::string& to) override {
    ++renames;
    if (beforeRename) beforeRename();
    if (failRename) return Error::generic("Could not rename: Input/output error (errno 5)");
    return PosixFileSystem::rename(from, to);
  }

 private:
  std::map<int, std::string> paths_;
};

// Runs the loop until the store yields the box (or fails), and reports a completion that never
// came as a test failure naming what was awaited.
inline Result<std::shared_ptr<Box>> openBox(StepLoop& loop, BoxStore& store,
                                            const std::string& name) {
  std::optional<Result<std::shared_ptr<Box>>> result;
  store.openBox(name, [&](Result<std::shared_ptr<Box>> r) { result = std::move(r); });
  if (!loop.runUntil([&] { return result.has_value(); })) {
    ADD_FAILURE() << "the open of box \"" << name << "\" never completed";
    return Error::generic("never completed");
  }
  return *result;
}

// Waits for a write's completion; `what` names it in the failure message.
inline Status await(StepLoop& loop, std::optional<Status>& slot, const std::string& what) {
  if (!loop.runUntil([&] { return slot.has_value(); })) {
    ADD_FAILURE() << "the completion of " << what << " never came";
    return Error::generic("never completed");
  }
  return *slot;
}

inline std::function<void(Status)> into(std::optional<Status>& slot) {
  return [&slot](Status s) { slot = std::move(s); };
}

// Every live key with its value, for comparing a box with the file re-opened.
inline std::vector<std::pair<Key, Value>> contents(const Box& box) {
  std::vector<std::pair<Key, Value>> out;
  for (const auto& [key, entry] : box.index()) out.emplace_back(key, entry.value);
  return out;
}

// Opens the box's file afresh in another store (the first one must have released it).
inline std::vector<std::pair<Key, Value>> reopenContents(const std::string& dir,
                                                         const std::string& name,
                                                         uint64_t* obsolete = nullptr) {
  StepLoop loop;
  BoxStore store(loop);
  store.init(dir);
  auto box = openBox(loop, store, name);
  if (!box) {
    ADD_FAILURE() << "re-open of \"" << name << "\" failed: " << box.error().message;
    return {};
  }
  if (obsolete) *obsolete = box.value()->obsoleteCount();
  auto out = contents(*box.value());
  std::optional<Status> closed;
  store.close(box.value(), into(closed));
  await(loop, closed, "closing the re-opened box");
  return out;
}

}  // namespace tavrin::storage::testing
