/*
 * Loops over positioned reads and writes, each call resuming where the last one stopped, until the
 * range is done, a call fails or no byte moves.
 */
#include "storage/file_system.h"

#include <string>

namespace tavrin::storage {

Result<Bytes> readFully(FileSystem& fs, int fd, uint64_t offset, size_t size) {
  // The size starts at 0 and grows only by bytes read, so it never covers uninitialised memory.
  Bytes bytes{std::make_unique_for_overwrite<uint8_t[]>(size), 0};
  while (bytes.size < size) {
    auto n = fs.pread(fd, bytes.data.get() + bytes.size, size - bytes.size, offset + bytes.size);
    if (!n) return n.error();
    if (n.value() == 0) break;
    bytes.size += n.value();
  }
  return bytes;
}

Status writeFully(FileSystem& fs, int fd, const uint8_t* data, size_t size, uint64_t offset) {
  size_t put = 0;
  while (put < size) {
    auto n = fs.pwrite(fd, data + put, size - put, offset + put);
    if (!n) return n.error();
    // Without this exit the loop could spin forever; with 6 of 10 bytes put, it reports 4.
    if (n.value() == 0) {
      return Error::io("Could not write a file: " + std::to_string(size - put) +
                       " bytes were not written");
    }
    put += n.value();
  }
  return okStatus();
}

}  // namespace tavrin::storage
