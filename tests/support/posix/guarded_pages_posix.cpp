/*
 * Maps two adjacent pages as one block and then restricts the second, leaving base_ null if either
 * step fails.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "tests/support/guarded_pages.h"

GuardedPages::GuardedPages(Access second) {
  pageSize_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* p = ::mmap(nullptr, 2 * pageSize_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // MAP_FAILED is not null, so it must not reach base_, which IsValid() compares with null.
  if (p == MAP_FAILED) return;
  base_ = static_cast<char*>(p);
  const int protection = second == Access::kReadOnly ? PROT_READ : PROT_NONE;
  if (::mprotect(base_ + pageSize_, pageSize_, protection) != 0) {
    ::munmap(base_, 2 * pageSize_);
    // Also keeps the destructor from unmapping the block again.
    base_ = nullptr;
  }
}

GuardedPages::~GuardedPages() {
  if (base_ != nullptr) ::munmap(base_, 2 * pageSize_);
}
