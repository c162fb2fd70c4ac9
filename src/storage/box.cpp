#include "storage/box.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "storage/file_system.h"

namespace tavrin::storage {
namespace {

// A box is compacted once enough of its file is dead weight: more than 60 obsolete frames and
// more than 15 % of the live keys (always, when no key is live).
constexpr uint64_t kCompactionMinObsolete = 60;
constexpr double kCompactionMinRatio = 0.15;

}  // namespace

Box::Box(Loop& loop, std::shared_ptr<FileSystem> fs, std::string name, Files files, Index index,
         uint64_t obsolete, uint64_t appendPosition)
    : loop_(loop),
      fs_(std::move(fs)),
      name_(std::move(name)),
      files_(std::move(files)),
      index_(std::move(index)),
      obsolete_(obsolete),
      appendPosition_(appendPosition) {}

Box::~Box() {
  // The lock file stays on disk; the lock itself ends with its descriptor.
  if (files_.boxFd >= 0) fs_->close(files_.boxFd);
  if (files_.lockFd >= 0) fs_->close(files_.lockFd);
}

const std::string& Box::name() const {
  return name_;
}

std::optional<Value> Box::get(const Key& key) const {
  auto it = index_.find(key);
  if (it == index_.end() || it->second.value.isNull()) return std::nullopt;
  return it->second.value;
}

std::vector<Key> Box::keys() const {
  std::vector<Key> keys;
  keys.reserve(index_.size());
  for (const auto& [key, entry] : index_) keys.push_back(key);
  return keys;
}

void Box::put(Key key, Value value, std::function<void(Status)> done) {
  std::vector<Frame> frames;
  frames.push_back(Frame{std::move(key), std::move(value)});
  write(std::move(frames), std::move(done));
}

void Box::remove(Key key, std::function<void(Status)> done) {
  std::vector<Frame> frames;
  frames.push_back(Frame{std::move(key), std::nullopt});
  write(std::move(frames), std::move(done));
}

void Box::putAll(std::vector<std::pair<Key, Value>> entries, std::function<void(Status)> done) {
  std::vector<Frame> frames;
  frames.reserve(entries.size());
  for (auto& [key, value] : entries) frames.push_back(Frame{std::move(key), std::move(value)});
  write(std::move(frames), std::move(done));
}

void Box::write(std::vector<Frame> frames, std::function<void(Status)> done) {
  if (closed_) {
    complete(std::move(done), Error::generic("Box has already been closed."));
    return;
  }
  // Fails before the index changes, so reads keep showing what the file holds.
  if (broken_) {
    complete(std::move(done), *broken_);
    return;
  }
  // Encoding first means a request the format cannot hold changes nothing at all.
  auto request = std::make_shared<WriteRequest>();
  auto bytes = encodeFrames(frames, request->lengths);
  if (!bytes) {
    complete(std::move(done), bytes.error());
    return;
  }
  request->bytes = std::move(bytes.value());
  request->done = std::move(done);

  if (frames.size() == 1) {
    request->keys.push_back(frames[0].key);
  } else {
    std::set<Key, KeyLess> seen;
    for (const auto& frame : frames) {
      if (seen.insert(frame.key).second) request->keys.push_back(frame.key);
    }
  }
  // Remember what the file holds for each key until this request's append has finished, so that
  // a failed append can give it back and a compaction in between copies the right frames.
  for (const auto& key : request->keys) {
    auto [it, fresh] = durable_.try_emplace(key);
    if (fresh) {
      auto found = index_.find(key);
      if (found != index_.end()) it->second.entry = found->second;
    }
    ++it->second.queued;
  }
  uint64_t obsoleteInMemory = 0;  // counted when the append has finished, not before
  for (size_t i = 0; i < frames.size(); ++i) {
    applyFrame(index_, frames[i], request->lengths[i], std::nullopt, obsoleteInMemory);
  }
  request->frames = std::move(frames);

  enqueue([this, request] { runWrite(*request); });
}

void Box::runWrite(WriteRequest& request) {
  if (broken_) {
    undoWrite(request);
    if (request.done) request.done(*broken_);
    return;
  }
  const uint64_t at = appendPosition_;
  Status written = writeFully(*fs_, files_.boxFd, request.bytes.data(), request.bytes.size(), at);
  if (!written) {
    // Cut off what was partly written: whole frames of this request left behind a later,
    // shorter append would come back at the next open although this write was undone.
    if (Status cut = fs_->truncate(files_.boxFd, at); !cut) {
      // Those frames stay in the file, so no later append may go in front of them. The file
      // is what a crash in this append would have left; the next open repairs or replays it.
      broken_ = Error::generic("Box \"" + name_ +
                               "\" is not written any more until it is opened again: a failed "
                               "write could not be cut off its file (" +
                               cut.error().message + ").");
    }
    undoWrite(request);
    if (request.done) request.done(written);
    return;
  }
  appendPosition_ = at + request.bytes.size();
  finishWrite(request, at);

  Status status = okStatus();
  if (compactionDue()) status = runCompaction();
  if (request.done) request.done(status);
}

void Box::finishWrite(WriteRequest& request, uint64_t at) {
  uint64_t offset = at;
  for (size_t i = 0; i < request.frames.size(); ++i) {
    Frame& frame = request.frames[i];
    Durable& durable = durable_.find(frame.key)->second;
    if (durable.entry) ++obsolete_;
    if (frame.value) {
      durable.entry = IndexEntry{std::move(*frame.value), request.lengths[i], offset};
    } else {
      durable.entry.reset();
    }
    offset += request.lengths[i];
  }
  for (const auto& key : request.keys) {
    auto it = durable_.find(key);
    if (--it->second.queued > 0) continue;  // a later queued write holds the key in memory
    if (it->second.entry) index_.find(key)->second.offset = it->second.entry->offset;
    durable_.erase(it);
  }
}

void Box::undoWrite(WriteRequest& request) {
  for (const auto& key : request.keys) {
    auto it = durable_.find(key);
    if (--it->second.queued > 0) continue;  // a later queued write's value stays
    if (it->second.entry) {
      index_.insert_or_assign(key, std::move(*it->second.entry));
    } else {
      index_.erase(key);
    }
    durable_.erase(it);
  }
}

bool Box::compactionDue() const {
  if (compactionFailed_ || obsolete_ <= kCompactionMinObsolete) return false;
  return index_.empty() ||
         static_cast<double>(obsolete_) / static_cast<double>(index_.size()) > kCompactionMinRatio;
}

Status Box::runCompaction() {
  if (obsolete_ == 0) return okStatus();
  Status status = copyAndReplace();
  // A compaction that failed before replacing the file is not tried again while the box is open.
  if (!status && obsolete_ != 0) compactionFailed_ = true;
  return status;
}

// Writes the live frames to the compaction file and moves it onto the box file. Fails with the
// obsolete-frame count untouched unless the file was replaced.
Status Box::copyAndReplace() {
  // The frames the file holds for live keys; for a key with queued writes, its finished frame.
  // Offsets and lengths are copied out so that sorting does not chase a pointer per comparison.
  struct Live {
    uint64_t offset;
    uint32_t length;
    IndexEntry* entry;
  };
  std::vector<Live> live;
  live.reserve(index_.size());
  for (auto& [key, entry] : index_) {
    if (!durable_.empty() && durable_.count(key) != 0) continue;
    if (entry.offset) live.push_back(Live{*entry.offset, entry.length, &entry});
  }
  for (auto& [key, durable] : durable_) {
    if (durable.entry && durable.entry->offset) {
      live.push_back(Live{*durable.entry->offset, durable.entry->length, &*durable.entry});
    }
  }
  std::sort(live.begin(), live.end(),
            [](const Live& a, const Live& b) { return a.offset < b.offset; });

  auto source = readFully(*fs_, files_.boxFd, 0, appendPosition_);
  if (!source) return source.error();
  auto target = fs_->open(files_.compactionPath,
                          FileSystem::kWrite | FileSystem::kCreate | FileSystem::kTruncate);
  if (!target) return target.error();

  uint64_t total = 0;
  for (const Live& frame : live) total += frame.length;
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(total);
  const Bytes& from = source.value();
  Status status = okStatus();
  size_t at = 0;
  for (const Live& frame : live) {
    if (frame.offset + frame.length > from.size) {
      status = Error::generic("Could not compact box: Unexpected EOF.");
      break;
    }
    std::memcpy(bytes.get() + at, from.data.get() + frame.offset, frame.length);
    at += frame.length;
  }
  if (status) status = writeFully(*fs_, target.value(), bytes.get(), total, 0);
  // Flushed before the rename: otherwise a power loss right after it can leave the box file
  // empty or partial.
  if (status) status = fs_->sync(target.value());
  Status closed = fs_->close(target.value());
  if (status && !closed) status = closed;
  if (status) status = fs_->rename(files_.compactionPath, files_.boxPath);
  if (!status) {
    fs_->remove(files_.compactionPath);  // the next open would delete it anyway
    return status;
  }

  // From here on the box file is the compacted one.
  uint64_t offset = 0;
  for (const Live& frame : live) {
    frame.entry->offset = offset;
    offset += frame.length;
  }
  appendPosition_ = offset;
  obsolete_ = 0;

  auto reopened = fs_->open(files_.boxPath, FileSystem::kRead | FileSystem::kWrite);
  fs_->close(files_.boxFd);
  files_.boxFd = -1;
  if (!reopened) {
    // Appends through the old descriptor would go to the replaced file and be lost.
    broken_ = reopened.error();
    return reopened.error();
  }
  files_.boxFd = reopened.value();
  // Makes the rename itself durable. Should that fail, the compaction has still happened: the
  // index already describes the new file, and the error only tells the caller that the rename
  // may not survive a power loss.
  return fs_->syncDirectory(files_.directory);
}

void Box::compact(std::function<void(Status)> done) {
  if (closed_) {
    complete(std::move(done), Error::generic("Box has already been closed."));
    return;
  }
  enqueue([this, done = std::move(done)] {
    Status status = okStatus();
    if (broken_) {
      status = *broken_;
    } else if (compactionFailed_) {
      status = Error::generic("Box is not compacted again: an earlier compaction failed.");
    } else {
      status = runCompaction();
    }
    if (done) done(status);
  });
}

void Box::close(bool deleteLockFile, std::function<void(Status)> done) {
  if (closed_) {
    complete(std::move(done), okStatus());
    return;
  }
  closed_ = true;
  enqueue([this, deleteLockFile, done = std::move(done)] {
    Status status = okStatus();
    if (files_.boxFd >= 0) status = fs_->close(files_.boxFd);
    files_.boxFd = -1;
    if (files_.lockFd >= 0) {
      // Deleted while still held, so the file removed is the one this box locked.
      if (deleteLockFile) {
        Status removed = fs_->remove(files_.lockPath);
        if (status && !removed) status = removed;
      }
      Status closed = fs_->close(files_.lockFd);
      if (status && !closed) status = closed;
      files_.lockFd = -1;
    }
    if (done) done(status);
  });
}

void Box::enqueue(std::function<void()> op) {
  ops_.push_back(std::move(op));
  if (!scheduled_) {
    scheduled_ = true;
    loop_.post([self = shared_from_this()] { self->runNext(); });
  }
}

void Box::runNext() {
  auto op = std::move(ops_.front());
  ops_.pop_front();
  op();
  if (ops_.empty()) {
    scheduled_ = false;
  } else {
    loop_.post([self = shared_from_this()] { self->runNext(); });
  }
}

void Box::complete(std::function<void(Status)> done, Status status) {
  if (!done) return;
  loop_.post([done = std::move(done), status = std::move(status)] { done(status); });
}

}  // namespace tavrin::storage
