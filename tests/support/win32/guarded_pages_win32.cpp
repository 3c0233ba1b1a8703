/*
 * Allocates two adjacent pages and takes write access, or all access, from the second, so that a
 * test can put a buffer on or across the boundary.
 */
#include <windows.h>

#include "tests/support/guarded_pages.h"

GuardedPages::GuardedPages(Access second) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  pageSize_ = info.dwPageSize;
  void* p = VirtualAlloc(nullptr, 2 * pageSize_, MEM_COMMIT | MEM_RESERVE,
                         PAGE_READWRITE);
  if (p == nullptr) return;
  base_ = static_cast<char*>(p);
  DWORD old = 0;
  const DWORD protection =
      second == Access::kReadOnly ? PAGE_READONLY : PAGE_NOACCESS;
  if (!VirtualProtect(base_ + pageSize_, pageSize_, protection, &old)) {
    // MEM_RELEASE needs size zero and the base address, so both pages go together.
    VirtualFree(base_, 0, MEM_RELEASE);
    base_ = nullptr;
  }
}

GuardedPages::~GuardedPages() {
  if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
}
