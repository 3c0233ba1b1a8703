// Writing into memory that the host program handed in. A POS program may pass
// a pointer into a read-only or unmapped page; that must cost the buffer, not
// the host process.
#pragma once

#include <cstddef>

namespace platform {

// size bytes at `to`: the first fromSize (at most size) bytes of `from`,
// zeros after them.
struct CallerWrite {
  void* to;
  std::size_t size;
  const void* from;
  std::size_t fromSize;
  // How many bytes come from `from`; the rest of size are zeros.
  std::size_t copied() const { return fromSize < size ? fromSize : size; }
};
// Writes each range, together in one call to the system where it allows. A
// range that is not wholly writable is left alone or written in part; the
// others are still written, and nothing ever faults.
void WriteCallerMemory(const CallerWrite* writes, std::size_t count);

}  // namespace platform
