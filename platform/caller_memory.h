// Writing into memory that the host program handed in. A POS program may pass
// a pointer into a read-only or unmapped page; that must cost the buffer, not
// the host process.
#pragma once

#include <cstddef>

namespace platform {

// Copies size bytes from `from` to `to`. Returns false, having written
// nothing or part of the range, when the range is not wholly writable; never
// faults on it.
bool WriteCallerMemory(void* to, const void* from, std::size_t size);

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
// Each range as the call above would write it, together in one call to the
// system where it allows; written[i], when written is not null, tells
// whether range i was written whole.
void WriteCallerMemory(const CallerWrite* writes, std::size_t count,
                       bool* written);

}  // namespace platform
