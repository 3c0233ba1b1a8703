// Windows side of the platform layer: files, folders, clock, environment and
// INI files, all through the ANSI Win32 calls. Regional settings are in
// platform_win32_regional.cpp; loading libraries and running programs, for
// tools and tests, in host_tools_win32.cpp.
#include <windows.h>
// windows.h maps DeleteFile to DeleteFileA; ours is platform::DeleteFile.
#undef DeleteFile

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fault_point.h"
#include "platform/platform.h"
#include "platform/regional_common.h"
#include "platform/win32/win32_files.h"

namespace platform {

namespace {

using win32::FromSystemTime;
using win32::Handle;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsFolder(const std::string& path) {
  DWORD a = ::GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Length of the part of a path that is never created: "C:", "\" of a rooted
// path, or "\\server\share" of a network path.
size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t server = path.find_first_of("\\/", 2);
    if (server == std::string::npos) return path.size();
    size_t share = path.find_first_of("\\/", server + 1);
    return share == std::string::npos ? path.size() : share;
  }
  if (path.size() >= 2 && path[1] == ':') return 2;
  return 0;
}

}  // namespace

LocalTime LocalTimeAt(std::int64_t utc) {
  const ULONGLONG ticks =
      static_cast<ULONGLONG>(utc + 11644473600000LL) * 10000;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // The zone's rules of that date, not of today's.
  SYSTEMTIME st, local;
  if (!::FileTimeToSystemTime(&ft, &st) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &st, &local))
    return LocalTime{};
  return FromSystemTime(local);
}

LocalTime Now() {
  // GetLocalTime works the zone's bias out on every call (under Wine that
  // costs three readings of the system time). Under a RegionalSettingsHold
  // each thread keeps the local fields of the last second instead: the zone
  // is the one of the call's start, as for the regional settings.
  const std::uint64_t hold = CurrentRegionalHold();
  if (hold == 0) {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return FromSystemTime(st);
  }
  FILETIME utc;
  ::GetSystemTimeAsFileTime(&utc);
  const ULONGLONG ticks =
      (static_cast<ULONGLONG>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  const ULONGLONG second = ticks / 10000000;  // 100 ns ticks
  // Plain fields: a thread's copy has nothing to destroy at its end.
  struct Last {
    std::uint64_t hold;
    ULONGLONG second;
    LocalTime fields;
  };
  thread_local Last last = {};
  if (last.hold != hold || last.second != second) {
    // GetLocalTime's own conversion, of this reading of the clock.
    FILETIME local;
    SYSTEMTIME st;
    if (!::FileTimeToLocalFileTime(&utc, &local) ||
        !::FileTimeToSystemTime(&local, &st)) {
      ::GetLocalTime(&st);
      return FromSystemTime(st);
    }
    last.fields = FromSystemTime(st);
    last.second = second;
    last.hold = hold;
  }
  LocalTime t = last.fields;
  t.millisecond = static_cast<int>(ticks / 10000 % 1000);
  return t;
}

std::string HostProgramPath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(),
                                   static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

char PathDelimiter() { return '\\'; }

bool IsHostRelativeLogPath(const std::string& path) {
  return path.find(':') == std::string::npos;
}

// The process environment block, not the C runtime's copy: the module links
// its own runtime, so only this block is shared with the host.
std::string GetEnv(const std::string& name, bool* isSet) {
  if (isSet) *isSet = false;
  ::SetLastError(ERROR_SUCCESS);
  DWORD needed = ::GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (isSet) *isSet = ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    return std::string();
  }
  for (;;) {
    std::vector<char> value(needed);
    ::SetLastError(ERROR_SUCCESS);
    DWORD got = ::GetEnvironmentVariableA(name.c_str(), value.data(), needed);
    if (got < needed) {
      if (got == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::string();
      if (isSet) *isSet = true;
      return std::string(value.data(), got);
    }
    needed = got;  // grew between the two calls
  }
}

// The private-profile functions themselves, so every rule of theirs holds,
// including where a name without a folder is looked for.
std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key,
                          const std::string& defaultValue) {
  std::vector<char> buffer(1024);
  for (;;) {
    DWORD n = ::GetPrivateProfileStringA(
        section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
        static_cast<DWORD>(buffer.size()), file.c_str());
    // A value that fills the buffer comes back as size - 1: try larger.
    if (n + 1 < buffer.size() || buffer.size() >= (1u << 20))
      return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 4);
  }
}

bool CreateFolders(const std::string& folder) {
  if (folder.empty()) return false;
  std::string path = folder;
  size_t root = RootLength(path);
  while (path.size() > root + 1 && IsSeparator(path.back())) path.pop_back();
  for (size_t pos = root + 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && !IsSeparator(path[pos])) continue;
    std::string part = path.substr(0, pos);
    if (IsSeparator(part.back())) continue;  // doubled separator
    if (!::CreateDirectoryA(part.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS && !IsFolder(part))
      return false;
  }
  return IsFolder(path);
}

bool CreateFolderOf(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return true;  // the current folder
  std::string folder = path.substr(0, sep);
  if (folder.size() <= RootLength(path)) return true;  // a root
  return CreateFolders(folder);
}

bool DeleteFile(const std::string& path) {
  FaultPoint("before file delete");
  return ::DeleteFileA(path.c_str()) != 0;
}

namespace {

// FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at
// the end of the file. Wine finds the end and then writes there, in two
// steps, so a second writer in between would overwrite the line.
// A reparse point (a link) is opened as itself and refused, as is anything
// that is not a file on a disk (a pipe, a device): no line goes there.
HANDLE OpenForAppending(const std::string& path, DWORD access, DWORD share) {
  HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH |
                               FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  if (win32::IsPlainDiskFile(h)) return h;
  ::CloseHandle(h);
  ::SetLastError(ERROR_CANT_ACCESS_FILE);
  return INVALID_HANDLE_VALUE;
}

// Every appender that shares writing locks this one byte, far beyond any
// log's end, until it closes the file.
constexpr DWORD kAppendLockHigh = 0x7FFFFFFF;
constexpr DWORD kAppendLockLow = 0;

bool TakeAppendLock(HANDLE h) {
  OVERLAPPED at = {};
  at.Offset = kAppendLockLow;
  at.OffsetHigh = kAppendLockHigh;
  return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

void ReleaseAppendLock(HANDLE h) {
  OVERLAPPED at = {};
  at.Offset = kAppendLockLow;
  at.OffsetHigh = kAppendLockHigh;
  ::UnlockFileEx(h, 0, 1, 0, &at);
}

// How long an open under Wine waits while another process holds the file
// without sharing writes: far longer than one of our lines takes there,
// short enough that a program keeping the file to itself costs a purchase
// (8 lines) well under half a second.
constexpr double kAppendWaitMs = 50;

double MillisecondsNow() {
  LARGE_INTEGER frequency, count;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&count);
  return static_cast<double>(count.QuadPart) * 1000.0 /
         static_cast<double>(frequency.QuadPart);
}

}  // namespace

// Under Wine the file is opened sharing reading only, so while one line is
// written no other process can write: that keeps lines whole at no cost
// beyond the open. Another writer holding the file means either a program
// that shares writing, which then gets our line beside its own under the
// lock, or one of ours in the middle of its line, which is waited for.
// Windows appends in one step by itself; there every writer shares the file
// under the lock, the path Wine takes beside such a program.
AppendFile::AppendFile(const std::string& path)
    : handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  if (path.empty()) return;
  static const bool takeTurns = RunsUnderWine();
  double deadline = 0;
  for (int attempt = 0;; ++attempt) {
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SHARING_VIOLATION;
    if (takeTurns) {
      h = OpenForAppending(path, FILE_APPEND_DATA, FILE_SHARE_READ);
      error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    }
    if (error == ERROR_SHARING_VIOLATION) {
      // FILE_READ_DATA only lets the handle take the lock.
      h = OpenForAppending(path, FILE_APPEND_DATA | FILE_READ_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE);
      error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
      // A file system without locks still leaves the write as Windows does
      // it.
      if (h != INVALID_HANDLE_VALUE) locked_ = TakeAppendLock(h);
    }
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(h);
      return;
    }
    if (error != ERROR_SHARING_VIOLATION || !takeTurns) {
      folderMissing_ = error == ERROR_PATH_NOT_FOUND;
      return;
    }
    const double now = MillisecondsNow();
    if (attempt == 0) deadline = now + kAppendWaitMs;
    if (now >= deadline) return;
    // A line of ours takes a fraction of a millisecond: yield first, sleep
    // only when the holder takes longer.
    if (attempt < 20)
      ::SwitchToThread();
    else
      ::Sleep(1);
  }
}

AppendFile::~AppendFile() {
  if (!IsOpen()) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Released before the close: a lock left to the close is freed only
  // when the system gets round to it.
  if (locked_) ReleaseAppendLock(h);
  ::CloseHandle(h);
}

bool AppendFile::IsOpen() const {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  return h != INVALID_HANDLE_VALUE && h != nullptr;
}

bool AppendFile::Append(const std::string& bytes) {
  if (!IsOpen()) return false;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  FaultPoint("before log append");
  DWORD wrote = 0;
  // One write, so that the line is never split by another writer's line.
  return ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote,
                     nullptr) &&
         wrote == bytes.size();
}

bool RunsUnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr &&
         ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(),
                          static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

std::string Utf8ToModuleText(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  // A system whose ANSI code page is UTF-8 takes the text as it is (and
  // would refuse the flag below).
  if (::GetACP() == CP_UTF8) return utf8;
  int wide = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                   static_cast<int>(utf8.size()), nullptr, 0);
  if (wide <= 0) return std::string();
  std::vector<wchar_t> w(static_cast<size_t>(wide));
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        w.data(), wide);
  // No best fit: a character without a place in the code page becomes '?',
  // never a look-alike (an omega is no "O").
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  int narrow = ::WideCharToMultiByte(CP_ACP, flags, w.data(), wide, nullptr, 0,
                                     "?", nullptr);
  if (narrow <= 0) return std::string();
  std::string out(static_cast<size_t>(narrow), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, w.data(), wide, out.data(), narrow, "?",
                        nullptr);
  return out;
}

std::string ModuleTextToUtf8(const std::string& text) {
  if (text.empty() || ::GetACP() == CP_UTF8) return text;
  int wide = ::MultiByteToWideChar(CP_ACP, 0, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0);
  if (wide <= 0) return text;
  std::vector<wchar_t> w(static_cast<size_t>(wide));
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                        w.data(), wide);
  int narrow = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0,
                                     nullptr, nullptr);
  if (narrow <= 0) return text;
  std::string out(static_cast<size_t>(narrow), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, out.data(), narrow, nullptr,
                        nullptr);
  return out;
}

std::size_t CharacterCount(const std::string& text) {
  if (text.empty()) return 0;
  // One per character also in a double-byte code page.
  const int wide = ::MultiByteToWideChar(
      CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  return wide > 0 ? static_cast<std::size_t>(wide) : text.size();
}

void SleepMilliseconds(int ms) {
  if (ms > 0) ::Sleep(static_cast<DWORD>(ms));
}

}  // namespace platform
