#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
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

// Where process_vm_writev is refused (a sandbox), the kernel still checks a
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

}  // namespace

bool WriteCallerMemory(void* to, const void* from, std::size_t size) {
  if (size == 0) return true;
  // The kernel writes the range on the process's behalf and reports a page
  // that cannot be written instead of raising a fault.
  iovec local{const_cast<void*>(from), size};
  iovec remote{to, size};
  const ssize_t written =
      ::process_vm_writev(::getpid(), &local, 1, &remote, 1, 0);
  if (written == static_cast<ssize_t>(size)) return true;
  if (written >= 0 || errno == EFAULT) return false;
  return WriteThroughPipe(static_cast<char*>(to),
                          static_cast<const char*>(from), size);
}

void WriteCallerMemory(const CallerWrite* writes, std::size_t count,
                       bool* written) {
  // One system call for the usual case, where every range can be written:
  // each range from its text and a block of zeros, without a copy of its
  // own. The kernel stops at the first range it cannot write and says how
  // far it got; the ranges from there are written one by one.
  static const char kZeros[4096] = {};
  constexpr std::size_t kRanges = 16, kPieces = 64;
  iovec local[kPieces], remote[kRanges];
  std::size_t pieces = 0, total = 0;
  bool fits = count <= kRanges;
  auto add = [&](const void* base, std::size_t length) {
    if (pieces == kPieces)
      fits = false;
    else
      local[pieces++] = iovec{const_cast<void*>(base), length};
  };
  for (std::size_t i = 0; fits && i < count; ++i) {
    const CallerWrite& w = writes[i];
    remote[i] = iovec{w.to, w.size};
    total += w.size;
    if (w.copied() > 0) add(w.from, w.copied());
    for (std::size_t left = w.size - w.copied(); fits && left > 0;) {
      const std::size_t z = left < sizeof kZeros ? left : sizeof kZeros;
      add(kZeros, z);
      left -= z;
    }
  }
  std::size_t done = 0;
  if (fits && total > 0) {
    const ssize_t n =
        ::process_vm_writev(::getpid(), local, pieces, remote, count, 0);
    std::size_t left = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (done < count && writes[done].size <= left) {
      left -= writes[done].size;
      if (written) written[done] = true;
      ++done;
    }
  }
  for (std::size_t i = done; i < count; ++i) {
    const CallerWrite& w = writes[i];
    std::string image(w.size, '\0');
    if (w.copied() > 0)
      image.replace(0, w.copied(), static_cast<const char*>(w.from),
                    w.copied());
    const bool ok = WriteCallerMemory(w.to, image.data(), image.size());
    if (written) written[i] = ok;
  }
}

}  // namespace platform
