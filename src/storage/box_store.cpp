#include "storage/box_store.h"

#include <cstdio>
#include <map>
#include <vector>

#include "core/text.h"
#include "storage/file_system.h"
#include "storage/frame_codec.h"

namespace tavrin::storage {
namespace {

using OpenDone = std::function<void(Result<std::shared_ptr<Box>>)>;

void printLine(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Closes what an open set up before it failed. The lock file is deleted only when this process
// held its lock: otherwise it belongs to the process that does.
void closeFiles(FileSystem& fs, const Box::Files& files, bool heldLock) {
  if (files.boxFd >= 0) fs.close(files.boxFd);
  if (files.lockFd >= 0) {
    if (heldLock) fs.remove(files.lockPath);
    fs.close(files.lockFd);
  }
}

// Moves a leftover compaction file into place, or drops it.
Status settleLeftovers(FileSystem& fs, const Box::Files& files) {
  auto boxExists = fs.exists(files.boxPath);
  if (!boxExists) return boxExists.error();
  auto compactionExists = fs.exists(files.compactionPath);
  if (!compactionExists) return compactionExists.error();
  if (boxExists.value()) {
    if (compactionExists.value()) return fs.remove(files.compactionPath);
    return okStatus();
  }
  if (compactionExists.value()) {
    printLine("Restoring compacted file.");
    return fs.rename(files.compactionPath, files.boxPath);
  }
  return okStatus();  // the box file is created empty when it is opened
}

// The store's directory as its files name it: without a trailing slash, empty for the current one.
std::string trimmedDirectory(std::string dir) {
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The files of the box `name` (already in lower case) in `dir` (trimmed).
Box::Files filesOf(const std::string& dir, const std::string& name) {
  const std::string base = dir.empty() ? name : dir + "/" + name;
  Box::Files files;
  files.directory = dir.empty() ? "." : dir;
  files.boxPath = base + ".kvbx";
  files.compactionPath = base + ".kvbxc";
  files.lockPath = base + ".lock";
  return files;
}

}  // namespace

struct BoxStore::State {
  State(Loop& loop, std::shared_ptr<FileSystem> fs) : loop(loop), fs(std::move(fs)) {}

  Result<std::shared_ptr<Box>> openNow(const std::string& name);

  Loop& loop;
  std::shared_ptr<FileSystem> fs;
  std::optional<std::string> directory;
  std::map<std::string, std::shared_ptr<Box>> open;
  std::map<std::string, std::vector<OpenDone>> opening;
};

BoxStore::BoxStore(Loop& loop, std::shared_ptr<FileSystem> fs)
    : state_(std::make_shared<State>(loop, fs ? std::move(fs) : FileSystem::real())) {}

BoxStore::~BoxStore() = default;

void BoxStore::init(std::string directory) {
  state_->directory = std::move(directory);
}

void BoxStore::openBox(const std::string& name, OpenDone done) {
  const std::string lower = unicodeLower(name);
  auto& loop = state_->loop;
  if (!state_->directory) {
    loop.post([done = std::move(done)] {
      done(Error::generic("The box store has no directory: call init before opening a box."));
    });
    return;
  }
  if (auto it = state_->open.find(lower); it != state_->open.end()) {
    loop.post([done = std::move(done), box = it->second] { done(box); });
    return;
  }
  if (auto it = state_->opening.find(lower); it != state_->opening.end()) {
    it->second.push_back(std::move(done));
    return;
  }
  state_->opening[lower].push_back(std::move(done));
  loop.post([state = state_, lower] {
    auto result = state->openNow(lower);
    auto waiters = std::move(state->opening[lower]);
    state->opening.erase(lower);
    if (result) state->open[lower] = result.value();
    for (auto& waiter : waiters) waiter(result);
  });
}

Result<std::shared_ptr<Box>> BoxStore::State::openNow(const std::string& name) {
  const std::string dir = trimmedDirectory(*directory);
  if (!dir.empty()) {
    Status made = fs->createDirectories(dir);
    if (!made) return made.error();
  }
  Box::Files files = filesOf(dir, name);

  // The lock comes first: a leftover compaction file may be the one that the process holding the
  // lock is writing right now, and only the holder may settle it.
  auto lockFd =
      fs->open(files.lockPath, FileSystem::kWrite | FileSystem::kCreate | FileSystem::kTruncate);
  if (!lockFd) return lockFd.error();
  files.lockFd = lockFd.value();
  if (Status locked = fs->lockExclusive(files.lockFd, files.lockPath); !locked) {
    closeFiles(*fs, files, false);
    return locked.error();
  }

  if (Status settled = settleLeftovers(*fs, files); !settled) {
    closeFiles(*fs, files, true);
    return settled.error();
  }
  auto boxFd =
      fs->open(files.boxPath, FileSystem::kRead | FileSystem::kWrite | FileSystem::kCreate);
  if (!boxFd) {
    closeFiles(*fs, files, true);
    return boxFd.error();
  }
  files.boxFd = boxFd.value();

  auto size = fs->size(files.boxFd);
  if (!size) {
    closeFiles(*fs, files, true);
    return size.error();
  }
  auto bytes = readFully(*fs, files.boxFd, 0, size.value());
  if (!bytes) {
    closeFiles(*fs, files, true);
    return bytes.error();
  }
  // A sound frame that cannot be decoded fails the open before anything is cut.
  auto read = readBoxFile(bytes.value().data.get(), bytes.value().size);
  if (!read) {
    closeFiles(*fs, files, true);
    return read.error();
  }
  uint64_t appendPosition = bytes.value().size;
  if (read.value().repairAt) {
    printLine("Recovering corrupted box.");
    appendPosition = *read.value().repairAt;
    if (Status cut = fs->truncate(files.boxFd, appendPosition); !cut) {
      closeFiles(*fs, files, true);
      return cut.error();
    }
  }
  return std::make_shared<Box>(loop, fs, name, std::move(files), std::move(read.value().index),
                               read.value().obsolete, appendPosition);
}

std::string BoxStore::boxPath(const std::string& name) const {
  return filesOf(trimmedDirectory(state_->directory.value_or("")), unicodeLower(name)).boxPath;
}

std::string BoxStore::lockPath(const std::string& name) const {
  return filesOf(trimmedDirectory(state_->directory.value_or("")), unicodeLower(name)).lockPath;
}

void BoxStore::close(std::shared_ptr<Box> box, std::function<void(Status)> done) {
  if (auto it = state_->open.find(box->name()); it != state_->open.end() && it->second == box) {
    state_->open.erase(it);
  }
  box->close(true, std::move(done));
}

}  // namespace tavrin::storage
