#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/caller_memory.h"

namespace platform {

namespace {

// Both ends of a pipe, closed together.
class Pipe {
 public:
  Pipe() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool IsOpen() const { return fds_[0] >= 0; }
  int Reader() const { return fds_[0]; }
  int Writer() const { return fds_[1]; }

 private:
  int fds_[2];
};

// Where process_vm_readv is refused (a sandbox), the kernel still checks a
// read() into the range and answers EFAULT.
bool WriteThroughPipe(char* to, const char* from, std::size_t size) {
  Pipe pipe;
  if (!pipe.IsOpen()) return false;
  const std::size_t kChunk = 4096;  // within every pipe's capacity
  while (size > 0) {
    const std::size_t n = size < kChunk ? size : kChunk;
    if (::write(pipe.Writer(), from, n) != static_cast<ssize_t>(n))
      return false;
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(pipe.Reader(), to + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    to += n;
    from += n;
    size -= n;
  }
  return true;
}

// The kernel copies on the process's behalf and reports a page that cannot
// be written instead of raising a fault. The caller's memory is the
// receiving ("local") side of a read of our own bytes: the kernel writes it
// with its checked copy, as read() would, and only our one source range has
// its pages pinned (as the "remote" side of a write, each of the caller's
// ranges would have its pages pinned apart, which costs more than the copy).
ssize_t CopyIntoCaller(const iovec* caller, std::size_t ranges,
                       const void* from, std::size_t size) {
  iovec source{const_cast<void*>(from), size};
  return ::process_vm_readv(::getpid(), caller, ranges, &source, 1, 0);
}

// One range; where the system refuses the copy altogether, through a pipe.
void WriteOne(void* to, const void* from, std::size_t size) {
  if (size == 0) return;
  iovec caller{to, size};
  if (CopyIntoCaller(&caller, 1, from, size) >= 0 || errno == EFAULT) return;
  WriteThroughPipe(static_cast<char*>(to), static_cast<const char*>(from),
                   size);
}

}  // namespace

void WriteCallerMemory(const CallerWrite* writes, std::size_t count) {
  // One system call for the usual case, where every range can be written:
  // the bytes of all ranges side by side in one image, and ranges that meet
  // in the caller's memory as one range. The kernel stops at the first byte
  // it cannot write and says how far it got; the ranges from there are
  // written one by one.
  constexpr std::size_t kRanges = 16;
  iovec caller[kRanges];
  std::size_t ranges = 0, total = 0;
  for (std::size_t i = 0; i < count; ++i) total += writes[i].size;
  std::size_t done = 0;
  if (count <= kRanges && total > 0) {
    std::string image(total, '\0');
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const CallerWrite& w = writes[i];
      if (w.size == 0) continue;
      if (w.copied() > 0) std::memcpy(&image[at], w.from, w.copied());
      at += w.size;
      iovec* last = ranges > 0 ? &caller[ranges - 1] : nullptr;
      if (last &&
          reinterpret_cast<std::uintptr_t>(last->iov_base) + last->iov_len ==
              reinterpret_cast<std::uintptr_t>(w.to))
        last->iov_len += w.size;
      else
        caller[ranges++] = iovec{w.to, w.size};
    }
    const ssize_t n = CopyIntoCaller(caller, ranges, image.data(), total);
    std::size_t left = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (done < count && writes[done].size <= left) {
      left -= writes[done].size;
      ++done;
    }
  }
  for (std::size_t i = done; i < count; ++i) {
    const CallerWrite& w = writes[i];
    std::string image(w.size, '\0');
    if (w.copied() > 0)
      image.replace(0, w.copied(), static_cast<const char*>(w.from),
                    w.copied());
    WriteOne(w.to, image.data(), image.size());
  }
}

}  // namespace platform
