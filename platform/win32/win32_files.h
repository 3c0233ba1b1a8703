// File helpers shared by the Windows implementation files; not part of the
// platform interface.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace platform {
// Also declared for the tools in host_tools.h; the module reads the
// environment and looks for Wine itself.
std::string GetEnv(const std::string& name, bool* isSet);
bool RunsUnderWine();
}  // namespace platform

namespace platform::win32 {

// Closes a file handle when it leaves scope.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  bool Close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h == INVALID_HANDLE_VALUE || ::CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

// Whether h is a file on a disk that is neither a folder nor a link (nor any
// other reparse point). One attribute query: GetFileInformationByHandle also
// asks for the volume, which under Wine is a round trip to its mount manager.
inline bool IsPlainDiskFile(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info;
  return ::GetFileType(h) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info,
                                        sizeof info) &&
         (info.FileAttributes &
          (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// Writes every byte in pieces WriteFile takes.
inline bool WriteAll(HANDLE file, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    DWORD wrote = 0;
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 24));
    if (!::WriteFile(file, content.data() + done, chunk, &wrote, nullptr) ||
        wrote == 0)
      return false;
    done += wrote;
  }
  return true;
}

// Reads from file to its end into *out, or until more than limit bytes
// are in; *out is left alone on failure.
inline bool ReadToEnd(HANDLE file, std::string* out,
                      std::size_t limit = static_cast<std::size_t>(-1)) {
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) break;
    content.append(buffer, got);
    if (content.size() > limit) break;
  }
  *out = std::move(content);
  return true;
}

// The system's text for an error code, its line break and final stop
// dropped, with the code.
inline std::string SystemErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) out.assign(text, n);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' ||
                          out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return (out.empty() ? std::string("system error") : out) + " (" +
         std::to_string(code) + ")";
}

// Milliseconds since 1970-01-01 00:00 UTC of a file time.
inline std::int64_t UtcMilliseconds(const FILETIME& ft) {
  const ULONGLONG ticks =
      (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // 100 ns ticks since 1601-01-01.
  return static_cast<std::int64_t>(ticks / 10000) - 11644473600000LL;
}

inline LocalTime FromSystemTime(const SYSTEMTIME& st) {
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  return t;
}

}  // namespace platform::win32
