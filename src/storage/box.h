#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_system.h"
#include "core/loop.h"
#include "core/result.h"
#include "storage/frame_codec.h"
#include "storage/value.h"

namespace tavrin::storage {

using tavrin::FileSystem;

// An open box: an in-memory index of live keys backed by an append-only box file.
// (Declarations below are the part other modules rely on; the storage layer adds the rest.)
class Box : public std::enable_shared_from_this<Box> {
 public:
  // The files of an open box, handed over by the store; the box closes them.
  struct Files {
    std::string boxPath;
    std::string compactionPath;
    std::string lockPath;
    std::string directory;
    int boxFd = -1;
    int lockFd = -1;
  };

  Box(Loop& loop, std::shared_ptr<FileSystem> fs, std::string name, Files files, Index index,
      uint64_t obsolete, uint64_t appendPosition);
  ~Box();
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // The lower-cased name.
  const std::string& name() const;

  // The key's value from memory, or nullopt when the key is absent or holds null.
  std::optional<Value> get(const Key& key) const;

  // Writes `value` under `key`. The index changes before this returns; the append is queued on
  // the loop behind the box's earlier file work. `done`, when given, runs on the loop once the
  // append (and a compaction it triggered) has finished, with the error if it failed.
  void put(Key key, Value value, std::function<void(Status)> done = {});

  // Removes `key`, as one deletion frame; otherwise like put.
  void remove(Key key, std::function<void(Status)> done = {});

  // Writes several keys as one write request: one append of all their frames.
  void putAll(std::vector<std::pair<Key, Value>> entries, std::function<void(Status)> done = {});

  // Rewrites the box file with only the live frames, after all earlier file work.
  void compact(std::function<void(Status)> done = {});

  // Obsolete frames in the box file (replaced or removed entries whose append has finished).
  uint64_t obsoleteCount() const { return obsolete_; }
  // Number of live keys.
  size_t length() const { return index_.size(); }
  // Live keys in key order.
  std::vector<Key> keys() const;
  // Where the next append goes: the end of the last complete append.
  uint64_t appendPosition() const { return appendPosition_; }
  // The live entries with their frames' places in the file.
  const Index& index() const { return index_; }

  // Stops the box at once; after all earlier file work its files are closed and, when
  // `deleteLockFile`, its lock file is deleted. Later writes fail.
  void close(bool deleteLockFile, std::function<void(Status)> done = {});

 private:
  struct WriteRequest {
    std::vector<Frame> frames;
    std::vector<Key> keys;  // each key of the request once
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> lengths;
    std::function<void(Status)> done;
  };
  // What the file holds for a key that has queued writes: its entry whose append has finished,
  // or nullopt when the file holds no live entry for it.
  struct Durable {
    std::optional<IndexEntry> entry;
    int queued = 0;
  };

  void write(std::vector<Frame> frames, std::function<void(Status)> done);
  void runWrite(WriteRequest& request);
  void finishWrite(WriteRequest& request, uint64_t at);
  void undoWrite(WriteRequest& request);
  Status runCompaction();
  Status copyAndReplace();
  bool compactionDue() const;

  void enqueue(std::function<void()> op);
  void runNext();
  void complete(std::function<void(Status)> done, Status status);

  Loop& loop_;
  std::shared_ptr<FileSystem> fs_;
  std::string name_;
  Files files_;
  Index index_;
  std::map<Key, Durable, KeyLess> durable_;
  uint64_t obsolete_ = 0;
  uint64_t appendPosition_ = 0;
  bool closed_ = false;
  bool compactionFailed_ = false;
  // Set when the box file can no longer be written safely; every later write fails with it.
  std::optional<Error> broken_;
  std::deque<std::function<void()>> ops_;
  bool scheduled_ = false;
};

}  // namespace tavrin::storage
