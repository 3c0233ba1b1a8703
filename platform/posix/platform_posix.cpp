// POSIX side of the platform layer: files, folders, clock, environment and
// INI files. Regional settings are in platform_posix_regional.cpp; loading
// libraries and running programs, for tools and tests, in host_tools_posix.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/fault_point.h"
#include "platform/platform.h"
#include "platform/posix/posix_files.h"
#include "platform/regional_common.h"

namespace platform {

namespace {

using posix::Descriptor;
using posix::FromTm;
using posix::WriteAll;

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// White space as the private-profile reader sees it, end-of-file mark
// (Ctrl-Z) included.
bool IsIniSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1A';
}

std::string TrimIniText(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsIniSpace(s[b])) ++b;
  while (e > b && IsIniSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

LocalTime Now() {
  // The system clock through its one reader, so that a test program that
  // moves it moves the wall clock as well.
  const std::int64_t utc = SystemClockUtc();
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(utc / 1000);
  ts.tv_nsec = static_cast<long>(utc % 1000) * 1000000L;
  // localtime_r takes the C library's lock and works through the zone's
  // rules; every log line reads the clock, many in one second. So each
  // thread keeps the last second's fields, for as long as TZ reads the same
  // (a host that changes the zone changes TZ). Under a RegionalSettingsHold
  // TZ is read once, like the locale's variables: a search of the whole
  // environment per line costs more than the line's other work.
  struct Last {
    time_t second = -1;
    struct tm tm = {};
    bool zoneSet = false;
    std::string zone;
    std::uint64_t hold = 0;  // the hold TZ was last compared in
  };
  thread_local Last last;
  const std::uint64_t hold = CurrentRegionalHold();
  bool sameZone = hold != 0 && last.hold == hold;
  if (!sameZone) {
    const char* zone = std::getenv("TZ");
    sameZone = (zone != nullptr) == last.zoneSet &&
               (zone == nullptr || last.zone == zone);
    if (!sameZone) {
      last.second = -1;
      last.zoneSet = zone != nullptr;
      last.zone = zone ? zone : "";
    }
    last.hold = hold;
  }
  if (ts.tv_sec != last.second) {
    last.second = -1;  // until the conversion succeeds
    if (::localtime_r(&ts.tv_sec, &last.tm) == nullptr) return LocalTime{};
    last.second = ts.tv_sec;
  }
  return FromTm(last.tm, ts.tv_nsec);
}

LocalTime LocalTimeAt(std::int64_t utc) {
  const time_t seconds = static_cast<time_t>(utc / 1000);
  struct tm tm;
  if (::localtime_r(&seconds, &tm) == nullptr) return LocalTime{};
  return FromTm(tm, static_cast<long>(utc % 1000) * 1000000L);
}

namespace {

std::string ReadHostProgramPath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

// Read once: a process keeps its executable, and every exchange asks.
std::string HostProgramPath() {
  static const std::string path = ReadHostProgramPath();
  return path;
}

char PathDelimiter() { return '/'; }

bool IsHostRelativeLogPath(const std::string& path) {
  return path.empty() || path[0] != '/';
}

namespace {

// UTF-16 code units from the file's bytes to UTF-8, the module's text on
// POSIX; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](size_t i) -> unsigned {
    const unsigned a = static_cast<unsigned char>(bytes[i]);
    const unsigned b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size() &&
        unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The INI file's text, byte-order mark removed and UTF-16 turned into UTF-8.
// Only a regular file is read: a FIFO would wait for a writer, a device may
// never end.
bool ReadIniText(const std::string& file, std::string* out) {
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    *out = bytes.substr(3);
  else if (bytes.compare(0, 2, "\xFF\xFE") == 0)
    *out = Utf16ToUtf8(bytes.substr(2), false);
  else if (bytes.compare(0, 2, "\xFE\xFF") == 0)
    *out = Utf16ToUtf8(bytes.substr(2), true);
  else
    *out = std::move(bytes);
  return true;
}

}  // namespace

// The private-profile rules as Windows applies them: lines end at CR or LF,
// section and key names compared without regard to case, only the first
// section of the name searched and its first matching key taken, names and
// values trimmed, a value in matching quotes loses them, a text ends at a
// NUL. A header's name runs from its "[" to the line's last "]"; a "[" line
// without "]" is no header but a key of the section before;
// a key line without "=" has no value, which reads as the default. A
// relative file name is taken relative to the current folder (there is no
// system folder to look in).
std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key,
                          const std::string& defaultValue) {
  if (file.empty()) return defaultValue;
  std::string all;
  if (!ReadIniText(file, &all)) return defaultValue;
  bool inSection = false;
  bool seenSection = false;
  size_t next = 0;
  while (next < all.size()) {
    const size_t end = std::min(all.find_first_of("\r\n", next), all.size());
    std::string line = all.substr(next, end - next);
    next = std::min(all.find_first_not_of("\r\n", end), all.size());
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    const std::string t = TrimIniText(line);
    // The name runs to the line's last ']', as Windows reads it.
    const size_t close = t.rfind(']');
    if (!t.empty() && t[0] == '[' && close != std::string::npos) {
      if (inSection) return defaultValue;
      const std::string name = TrimIniText(t.substr(1, close - 1));
      inSection = !seenSection && SameTextIgnoringCase(name, section);
      if (inSection) seenSection = true;
      continue;
    }
    if (!inSection) continue;
    const size_t eq = t.find('=');
    if (!SameTextIgnoringCase(TrimIniText(t.substr(0, eq)), key)) continue;
    if (eq == std::string::npos) return defaultValue;
    std::string value = TrimIniText(t.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return defaultValue;
}

bool CreateFolders(const std::string& folder) {
  if (folder.empty()) return false;
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(path);
}

bool CreateFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;  // the current folder
  if (slash == 0) return true;                  // the root
  return CreateFolders(path.substr(0, slash));
}

// unlink never removes a folder (EISDIR, or EPERM elsewhere), so no lookup
// is made first.
bool DeleteFile(const std::string& path) {
  FaultPoint("before file delete");
  return ::unlink(path.c_str()) == 0;
}

// O_APPEND makes every write land at the current end of the file, also with
// other processes appending; O_DSYNC is the write-through. Only a regular
// file reached without a link takes the line: O_NOFOLLOW refuses a link as
// the last part of the path, O_NONBLOCK keeps a FIFO from holding the till,
// and anything else the open reaches is closed unwritten.
AppendFile::AppendFile(const std::string& path) : handle_(-1) {
  if (path.empty()) return;
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC |
                            O_NOFOLLOW | O_NONBLOCK,
                        0644);
  // With O_CREAT, ENOENT means a folder of the path is missing.
  folderMissing_ = fd < 0 && errno == ENOENT;
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

AppendFile::~AppendFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool AppendFile::IsOpen() const { return handle_ >= 0; }

bool AppendFile::Append(const std::string& bytes) {
  if (handle_ < 0) return false;
  FaultPoint("before log append");
  // One write, so that the line is never split by another writer's line.
  ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
  return n >= 0 && static_cast<size_t>(n) == bytes.size();
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Utf8ToModuleText(const std::string& utf8) { return utf8; }

std::string ModuleTextToUtf8(const std::string& text) { return text; }

std::size_t CharacterCount(const std::string& text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;  // no continuation
  return n;
}

void SleepMilliseconds(int ms) {
  if (ms <= 0) return;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
