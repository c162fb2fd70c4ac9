#pragma once

// The seeded sequence of writes that the crash tests run against a box, and the content a box
// must hold after any prefix of it. Shared by the kill loop's driver program and by the tests.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "storage/box.h"
#include "storage/frame_codec.h"
#include "storage/value.h"

namespace tavrin::storage::crash {

// One write request: a put (one value frame), a remove (one deletion frame) or a multi-key write
// (several value frames in one append).
struct Op {
  enum class Kind { Put, Remove, PutAll };
  Kind kind = Kind::Put;
  std::vector<Frame> frames;
};

struct WorkloadShape {
  int ops = 300;
  int textKeys = 16;
  int intKeys = 4;
  size_t minValue = 8;  // bytes of a text value
  size_t maxValue = 64;
};

// A few hundred writes over twenty keys: more than enough replaced frames for several
// compactions. Values are texts whose bytes tell the op and key apart, so every state differs.
inline std::vector<Op> makeWorkload(uint32_t seed, const WorkloadShape& shape) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  auto key = [&]() -> Key {
    const int k = pick(shape.textKeys + shape.intKeys);
    if (k < shape.textKeys) return "key-" + std::to_string(k);
    return int64_t{1000} * (k - shape.textKeys);
  };
  auto value = [&](int op) {
    const size_t span = shape.maxValue - shape.minValue + 1;
    const size_t size = shape.minValue + random() % span;
    std::string text = "op" + std::to_string(op) + ":";
    while (text.size() < size) text += static_cast<char>('a' + random() % 26);
    return Value::text(std::move(text));
  };
  std::vector<Op> ops;
  ops.reserve(shape.ops);
  for (int i = 0; i < shape.ops; ++i) {
    Op op;
    const int roll = pick(10);
    if (roll < 6) {
      op.kind = Op::Kind::Put;
      op.frames.push_back(Frame{key(), value(i)});
    } else if (roll < 8) {
      op.kind = Op::Kind::Remove;
      op.frames.push_back(Frame{key(), std::nullopt});
    } else {
      op.kind = Op::Kind::PutAll;
      const int n = 2 + pick(4);
      for (int f = 0; f < n; ++f) op.frames.push_back(Frame{key(), value(i)});
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

// Issues the op on the box; `done` gets its completion.
inline void issue(Box& box, const Op& op, std::function<void(Status)> done) {
  switch (op.kind) {
    case Op::Kind::Put:
      box.put(op.frames[0].key, *op.frames[0].value, std::move(done));
      break;
    case Op::Kind::Remove:
      box.remove(op.frames[0].key, std::move(done));
      break;
    case Op::Kind::PutAll: {
      std::vector<std::pair<Key, Value>> entries;
      for (const auto& f : op.frames) entries.emplace_back(f.key, *f.value);
      box.putAll(std::move(entries), std::move(done));
      break;
    }
  }
}

using Content = std::map<Key, Value, KeyLess>;

inline void apply(Content& content, const Frame& frame) {
  if (frame.value) {
    content.insert_or_assign(frame.key, *frame.value);
  } else {
    content.erase(frame.key);
  }
}

// A state the box may be found in after a crash: every op before `ops` applied, and the first
// `frames` frames of op `ops` (only ever non-zero for a multi-key write torn by the crash).
struct Point {
  size_t ops = 0;
  size_t frames = 0;
};

// The bytes of the entries in key order: a canonical form of a content that compares quickly.
inline std::string canonical(const Content& content) {
  std::vector<Frame> frames;
  frames.reserve(content.size());
  for (const auto& [key, value] : content) frames.push_back(Frame{key, value});
  std::vector<uint32_t> lengths;
  auto bytes = encodeFrames(frames, lengths);
  if (!bytes) return "unencodable: " + bytes.error().message;
  return std::string(bytes.value().begin(), bytes.value().end());
}

// Every state of the workload, by its canonical form, with the points that produce it.
class States {
 public:
  explicit States(const std::vector<Op>& ops) {
    Content content;
    add(content, Point{0, 0});
    for (size_t i = 0; i < ops.size(); ++i) {
      for (size_t f = 0; f < ops[i].frames.size(); ++f) {
        apply(content, ops[i].frames[f]);
        const bool whole = f + 1 == ops[i].frames.size();
        add(content, whole ? Point{i + 1, 0} : Point{i, f + 1});
      }
    }
  }

  // The points whose state is this content; empty when no prefix of the workload gives it.
  const std::vector<Point>& pointsOf(const std::string& canonicalContent) const {
    static const std::vector<Point> none;
    auto it = byContent_.find(canonicalContent);
    return it == byContent_.end() ? none : it->second;
  }

 private:
  void add(const Content& content, Point point) { byContent_[canonical(content)].push_back(point); }

  std::map<std::string, std::vector<Point>> byContent_;
};

// The box's live entries.
inline Content contentOf(const Box& box) {
  Content content;
  for (const auto& [key, entry] : box.index()) content.emplace(key, entry.value);
  return content;
}

}  // namespace tavrin::storage::crash
