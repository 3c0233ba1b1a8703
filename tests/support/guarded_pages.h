// Memory a careless host program might hand the module: pages that can be
// read but not written, or not touched at all.
#pragma once

#include <cstddef>

class GuardedPages {
 public:
  enum class Access { kReadOnly, kNone };
  // Two pages: the first writable, the second with the given access, so that
  // a buffer can sit wholly inside the second or run from the first into it.
  explicit GuardedPages(Access second);
  ~GuardedPages();
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  bool IsValid() const { return base_ != nullptr; }
  std::size_t PageSize() const { return pageSize_; }
  char* Writable() const { return base_; }
  char* Protected() const { return base_ + pageSize_; }

 private:
  char* base_ = nullptr;
  std::size_t pageSize_ = 0;
};
