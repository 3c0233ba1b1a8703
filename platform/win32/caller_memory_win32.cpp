#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/caller_memory.h"

namespace platform {

namespace {

bool IsWritableRegion(const MEMORY_BASIC_INFORMATION& info) {
  if (info.State != MEM_COMMIT) return false;
  if (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
  const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return (info.Protect & writable) != 0;
}

}  // namespace

namespace {

// A stretch of pages already found writable.
struct Writable {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// Every page of the range is looked at first: mingw has no structured
// exception handling to catch a fault in the copy itself. Regions found
// writable are kept in known, so that the buffers of one call, which mostly
// lie in one region, take one query between them.
bool IsWritableRange(void* to, std::size_t size, Writable& known) {
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(to);
  const std::uintptr_t end = begin + size;
  if (end < begin) return false;
  std::uintptr_t at = begin;
  while (at < end) {
    if (at >= known.begin && at < known.end) {
      at = known.end;
      continue;
    }
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) !=
        sizeof info)
      return false;
    if (!IsWritableRegion(info)) return false;
    const std::uintptr_t regionBegin =
        reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    const std::uintptr_t regionEnd = regionBegin + info.RegionSize;
    if (regionEnd <= at) return false;
    known = Writable{regionBegin, regionEnd};
    at = regionEnd;
  }
  return true;
}

}  // namespace

void WriteCallerMemory(const CallerWrite* writes, std::size_t count) {
  Writable known;
  for (std::size_t i = 0; i < count; ++i) {
    const CallerWrite& w = writes[i];
    if (w.size == 0 || !IsWritableRange(w.to, w.size, known)) continue;
    std::memcpy(w.to, w.from, w.copied());
    std::memset(static_cast<char*>(w.to) + w.copied(), 0, w.size - w.copied());
  }
}

}  // namespace platform
