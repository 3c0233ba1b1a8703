// File helpers shared by the POSIX implementation files; not part of the
// platform interface.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace platform::posix {

// Closes a file descriptor when it leaves scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and tells whether the close succeeded.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Writes every byte, going on after interrupted or partial writes.
inline bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads from fd to its end into *out, or until more than limit bytes
// are in; *out is left alone on failure.
inline bool ReadToEnd(int fd, std::string* out,
                      std::size_t limit = static_cast<std::size_t>(-1)) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > limit) break;
  }
  *out = std::move(content);
  return true;
}

// The system's text for an errno value.
inline std::string ErrnoText(int error) {
  char buffer[256] = {};
  // The GNU form returns the text, which may lie outside buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text ? std::string(text) : "error " + std::to_string(error);
}

inline LocalTime FromTm(const struct tm& tm, long nanoseconds) {
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = static_cast<int>(nanoseconds / 1000000);
  return t;
}

}  // namespace platform::posix
