#include "platform/name_lock.h"

namespace platform {

std::uint64_t NameLockOffset(const std::string& foldedName) {
  // FNV-1a, its top 62 bits: every platform's lock call takes such offsets.
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : foldedName)
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h >> 2;
}

}  // namespace platform
