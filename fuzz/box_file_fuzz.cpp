// Feeds arbitrary bytes to the box file reader, twice: as they are, and with every frame's
// checksum made to match, so that mutations reach the key and value decoders instead of dying at
// the checksum. Besides the sanitizers' checks, whatever reads successfully must encode again and
// read back as the same index: the reader never accepts a value the writer would refuse or change.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "storage/frame_codec.h"

using namespace tavrin::storage;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "box_file_fuzz: %s\n", what);
  std::abort();
}

uint32_t loadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The frames laid out by the length fields, each with a checksum that matches its bytes.
std::vector<uint8_t> withChecksumsFixed(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  size_t p = 0;
  while (size - p >= 4) {
    const uint32_t length = loadU32(&file[p]);
    if (length < 8 || length > size - p) break;
    const uint32_t crc = crc32(&file[p], length - 4);
    for (int i = 0; i < 4; ++i) file[p + length - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    p += length;
  }
  return file;
}

void check(const uint8_t* data, size_t size) {
  auto read = readBoxFile(data, size);
  if (!read.ok()) return;
  const ReadOutcome& out = read.value();
  if (out.repairAt && *out.repairAt >= size) fail("repair offset not inside the file");

  std::vector<Frame> frames;
  for (const auto& [key, entry] : out.index) {
    if (!entry.offset || *entry.offset + entry.length > out.repairAt.value_or(size)) {
      fail("entry outside the sound part of the file");
    }
    (void)toJson(entry.value);
    frames.push_back({key, entry.value});
  }
  std::vector<uint32_t> lengths;
  auto encoded = encodeFrames(frames, lengths);
  if (!encoded.ok()) fail(encoded.error().message.c_str());
  auto again = readBoxFile(encoded.value().data(), encoded.value().size());
  if (!again.ok()) fail(again.error().message.c_str());
  if (again.value().repairAt || again.value().obsolete != 0) fail("re-encoded file not sound");
  if (again.value().index.size() != out.index.size()) fail("re-encoded index differs in size");
  auto it = again.value().index.begin();
  for (const auto& [key, entry] : out.index) {
    if (it->first != key || !(it->second.value == entry.value)) {
      fail("value changed by a round trip");
    }
    ++it;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(data, size);
  const std::vector<uint8_t> fixed = withChecksumsFixed(data, size);
  check(fixed.data(), fixed.size());
  return 0;
}
