// Another program's handle on a log file, as a second logger or an editor
// keeps one: open for appending while it lives, sharing reading and, when
// asked, writing. POSIX opens deny nothing, so there the file is always
// shared.
#pragma once

#include <cstdint>
#include <string>

class ForeignWriter {
 public:
  ForeignWriter(const std::string& path, bool sharesWriting);
  ~ForeignWriter();
  ForeignWriter(const ForeignWriter&) = delete;
  ForeignWriter& operator=(const ForeignWriter&) = delete;
  bool IsOpen() const;
  bool Append(const std::string& bytes);
  void Close();

 private:
  std::intptr_t handle_;
};

// True where an open can keep other writers out (Windows).
bool OpensCanDenyWriting();
