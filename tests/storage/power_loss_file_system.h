#pragma once

// A file system in memory that records every change (creations, writes, truncations, renames,
// deletions) and every flush, so that a test can ask which files would survive a power loss at
// any point of a run. A file's bytes are safe once the file is flushed; names (creations,
// renames, deletions) once the directory is flushed. What was not flushed may survive in part:
// as the model here, any prefix of the unflushed changes in the order they were made, the last
// write possibly torn or left as zeros.

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/file_system.h"

namespace tavrin::storage::testing {

class PowerLossFileSystem final : public FileSystem {
 public:
  using Files = std::map<std::string, std::vector<uint8_t>>;  // path -> bytes

  struct Event {
    enum class Kind { Create, Write, Truncate, Rename, Remove, Sync, SyncDirectory };
    Kind kind;
    std::string path{};  // the file's path when the event happened
    std::string to{};    // Rename
    int inode = -1;      // Create, Write, Truncate, Sync
    uint64_t offset = 0;
    std::vector<uint8_t> bytes{};  // Write
    uint64_t size = 0;             // Truncate
    size_t op = 0;                 // the caller's mark when the event happened
  };

  PowerLossFileSystem() = default;
  // Starts with these files (a surviving image); records from there.
  explicit PowerLossFileSystem(const Files& files) {
    for (const auto& [path, bytes] : files) {
      names_[path] = static_cast<int>(data_.size());
      data_.push_back(bytes);
    }
  }

  // Stamped on every later event (the number of the write request under way, say).
  size_t mark = 0;
  const std::vector<Event>& events() const { return events_; }
  // The bytes of the file at `path` now, or nothing when there is none.
  std::optional<std::vector<uint8_t>> file(const std::string& path) const {
    auto it = names_.find(path);
    if (it == names_.end()) return std::nullopt;
    return data_[static_cast<size_t>(it->second)];
  }

  Result<int> open(const std::string& path, unsigned flags) override {
    auto it = names_.find(path);
    int inode;
    if (it != names_.end()) {
      inode = it->second;
      if (flags & kTruncate)
        change(Event{.kind = Event::Kind::Truncate, .path = path, .inode = inode, .size = 0});
    } else {
      if (!(flags & kCreate)) return osError("open", path, ENOENT);
      inode = static_cast<int>(data_.size());
      data_.emplace_back();
      change(Event{.kind = Event::Kind::Create, .path = path, .inode = inode});
    }
    const int fd = nextFd_++;
    fds_[fd] = inode;
    return fd;
  }
  Status close(int fd) override {
    fds_.erase(fd);
    return okStatus();
  }
  Result<size_t> pread(int fd, uint8_t* data, size_t size, uint64_t offset) override {
    const auto& bytes = data_[fds_.at(fd)];
    if (offset >= bytes.size()) return size_t{0};
    const size_t n = std::min<uint64_t>(size, bytes.size() - offset);
    std::memcpy(data, bytes.data() + offset, n);
    return n;
  }
  Result<size_t> pwrite(int fd, const uint8_t* data, size_t size, uint64_t offset) override {
    change(Event{.kind = Event::Kind::Write,
                 .path = pathOf(fds_.at(fd)),
                 .inode = fds_.at(fd),
                 .offset = offset,
                 .bytes = std::vector<uint8_t>(data, data + size)});
    return size;
  }
  Result<uint64_t> size(int fd) override { return uint64_t{data_[fds_.at(fd)].size()}; }
  Status truncate(int fd, uint64_t size) override {
    change(Event{.kind = Event::Kind::Truncate,
                 .path = pathOf(fds_.at(fd)),
                 .inode = fds_.at(fd),
                 .size = size});
    return okStatus();
  }
  Status sync(int fd) override {
    change(Event{.kind = Event::Kind::Sync, .path = pathOf(fds_.at(fd)), .inode = fds_.at(fd)});
    return okStatus();
  }
  Status syncDirectory(const std::string& path) override {
    change(Event{.kind = Event::Kind::SyncDirectory, .path = path});
    return okStatus();
  }
  Status rename(const std::string& from, const std::string& to) override {
    if (!names_.count(from)) return osError("rename", from, ENOENT);
    change(Event{.kind = Event::Kind::Rename, .path = from, .to = to});
    return okStatus();
  }
  Status remove(const std::string& path) override {
    if (!names_.count(path)) return osError("delete", path, ENOENT);
    change(Event{.kind = Event::Kind::Remove, .path = path});
    return okStatus();
  }
  Result<bool> exists(const std::string& path) override { return names_.count(path) != 0; }
  Status createDirectories(const std::string&) override { return okStatus(); }
  Status lockExclusive(int, const std::string&) override { return okStatus(); }

  // The state of names and file bytes that changes replay onto.
  struct Disk {
    std::map<std::string, int> names;
    std::vector<std::vector<uint8_t>> data;  // by inode

    // Applies one change; `tornAt` keeps only that many bytes of a write.
    void apply(const Event& e, size_t tornAt = SIZE_MAX) {
      switch (e.kind) {
        case Event::Kind::Create:
          bytesOf(e.inode);
          names[e.path] = e.inode;
          break;
        case Event::Kind::Write: {
          auto& bytes = bytesOf(e.inode);
          const size_t n = std::min(tornAt, e.bytes.size());
          if (bytes.size() < e.offset + n) bytes.resize(e.offset + n);
          std::copy_n(e.bytes.begin(), n, bytes.begin() + static_cast<ptrdiff_t>(e.offset));
          break;
        }
        case Event::Kind::Truncate:
          bytesOf(e.inode).resize(e.size);
          break;
        case Event::Kind::Rename: {
          const int inode = names.at(e.path);
          names.erase(e.path);
          names[e.to] = inode;
          break;
        }
        case Event::Kind::Remove:
          names.erase(e.path);
          break;
        case Event::Kind::Sync:
        case Event::Kind::SyncDirectory:
          break;
      }
    }
    // A file's bytes; a file whose creation is not in this state yet starts empty.
    std::vector<uint8_t>& bytesOf(int inode) {
      if (data.size() <= static_cast<size_t>(inode)) data.resize(static_cast<size_t>(inode) + 1);
      return data[static_cast<size_t>(inode)];
    }
    Files files() const {
      Files out;
      for (const auto& [path, inode] : names) out[path] = data[inode];
      return out;
    }
  };

 private:
  static Error osError(const char* verb, const std::string& path, int err) {
    return Error::generic(std::string("Could not ") + verb + " \"" + path +
                          "\": " + std::strerror(err) + " (errno " + std::to_string(err) + ")");
  }
  std::string pathOf(int inode) const {
    for (const auto& [path, i] : names_) {
      if (i == inode) return path;
    }
    return "(deleted)";
  }
  void change(Event e) {
    e.op = mark;
    Disk disk{std::move(names_), std::move(data_)};
    disk.apply(e);
    names_ = std::move(disk.names);
    data_ = std::move(disk.data);
    events_.push_back(std::move(e));
  }

  std::map<std::string, int> names_;
  std::vector<std::vector<uint8_t>> data_;
  std::map<int, int> fds_;
  int nextFd_ = 3;
  std::vector<Event> events_;
};

// Replays a recorded run up to each crash point and yields the images that may survive there.
// A change is safe once a flush covers it: a file's writes and truncations by the file's flush,
// creations, renames and deletions by the directory's. At a crash point the image is what was
// safe, plus any prefix of the unflushed changes in their order, the next write possibly torn
// in half or grown the file without its bytes (zeros). Consecutive crash points share these images,
// so each is built once.
class PowerLossReplay {
 public:
  explicit PowerLossReplay(const std::vector<PowerLossFileSystem::Event>& events)
      : events_(events) {}

  // Calls `image(files, id)` for every distinct image, then `point(p, ids)` for every crash
  // point p (before event p; p == events.size() is after the last) with the ids of the images
  // that may survive there.
  template <class ImageFn, class PointFn>
  void run(ImageFn image, PointFn point) {
    using Kind = PowerLossFileSystem::Event::Kind;
    PowerLossFileSystem::Disk safe;
    std::vector<size_t> unflushed;    // event indexes, in order
    std::vector<size_t> ids;          // ids[k]: the image with the first k unflushed changes
    std::vector<size_t> tornIds;      // tornIds[k]: ... and then change k torn (writes only)
    PowerLossFileSystem::Disk built;  // safe + all unflushed changes so far
    int nextId = 0;
    auto emit = [&](const PowerLossFileSystem::Disk& disk) {
      image(disk.files(), static_cast<size_t>(nextId));
      return static_cast<size_t>(nextId++);
    };
    auto rebuild = [&] {
      built = safe;
      ids.assign(1, emit(built));
      tornIds.clear();
      for (size_t k = 0; k < unflushed.size(); ++k) extend(built, unflushed[k], ids, tornIds, emit);
    };
    rebuild();
    for (size_t p = 0; p <= events_.size(); ++p) {
      std::vector<size_t> here(ids);
      here.insert(here.end(), tornIds.begin(), tornIds.end());
      point(p, here);
      if (p == events_.size()) break;
      const auto& e = events_[p];
      if (e.kind == Kind::Sync || e.kind == Kind::SyncDirectory) {
        // What the flush covers becomes safe and leaves the unflushed list.
        std::vector<size_t> still;
        for (size_t i : unflushed) {
          const auto& u = events_[i];
          const bool names =
              u.kind == Kind::Create || u.kind == Kind::Rename || u.kind == Kind::Remove;
          const bool covered = e.kind == Kind::SyncDirectory ? names : !names && u.inode == e.inode;
          if (covered) {
            safe.apply(u);
          } else {
            still.push_back(i);
          }
        }
        unflushed = std::move(still);
        if (e.kind == Kind::SyncDirectory) {
          // No unflushed name change is left, so a file without a safe name can survive in no
          // image: its unflushed writes (appends to a box file replaced since) are dropped.
          std::vector<size_t> named;
          for (size_t i : unflushed) {
            for (const auto& [path, inode] : safe.names) {
              if (inode == events_[i].inode) {
                named.push_back(i);
                break;
              }
            }
          }
          unflushed = std::move(named);
        }
        rebuild();
      } else {
        unflushed.push_back(p);
        extend(built, p, ids, tornIds, emit);
      }
    }
  }

 private:
  template <class Emit>
  void extend(PowerLossFileSystem::Disk& built, size_t index, std::vector<size_t>& ids,
              std::vector<size_t>& tornIds, Emit& emit) {
    const auto& e = events_[index];
    if (e.kind == PowerLossFileSystem::Event::Kind::Write && e.bytes.size() > 1) {
      PowerLossFileSystem::Disk torn = built;
      torn.apply(e, e.bytes.size() / 2);
      tornIds.push_back(emit(torn));
      // The file grew but its new bytes never made it: they read as zeros.
      PowerLossFileSystem::Event zeros = e;
      std::fill(zeros.bytes.begin(), zeros.bytes.end(), uint8_t{0});
      PowerLossFileSystem::Disk unwritten = built;
      unwritten.apply(zeros);
      tornIds.push_back(emit(unwritten));
    }
    built.apply(e);
    ids.push_back(emit(built));
  }

  const std::vector<PowerLossFileSystem::Event>& events_;
};

}  // namespace tavrin::storage::testing
