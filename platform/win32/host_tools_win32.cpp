// Windows side of the host tools, and the file helpers of tools, tests and
// benchmarks.
#include <windows.h>

#include <cstdlib>

#include "platform/fault_point.h"
#include "platform/host_tools.h"
#include "platform/win32/win32_files.h"

namespace platform {

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string& path,
                                                   std::string* error) {
  HMODULE module = ::LoadLibraryA(path.c_str());
  if (module == nullptr) {
    if (error)
      *error = "LoadLibrary failed for " + path + " (error " +
               std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<LoadedLibrary>(
      new LoadedLibrary(reinterpret_cast<void*>(module)));
}

// FreeLibrary gives back the one reference Open took; once the last is gone the module is
// unmapped, so pointers from Symbol must not outlive this object.
LoadedLibrary::~LoadedLibrary() {
  if (handle_) ::FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* LoadedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(
      ::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

// cmd.exe /c drops the first and the last quote of a line that starts with
// one, so a quoted program with quoted arguments gets one more pair.
int RunProgram(const std::string& commandLine) {
  std::string line = commandLine;
  // With the extra pair, "a b.exe" "c d" goes out as ""a b.exe" "c d"" and cmd.exe is left with
  // the original line.
  if (!line.empty() && line.front() == '"') line = "\"" + line + "\"";
  return std::system(line.c_str());
}

// A null value removes the variable. This changes the environment that GetEnvironmentVariable
// reads, not the C library's own copy behind getenv.
bool SetEnvForTesting(const std::string& name, const char* value) {
  return SetEnvironmentVariableA(name.c_str(), value) != 0;
}

namespace {

using win32::FromSystemTime;
using win32::Handle;

}  // namespace

bool FileExists(const std::string& path) {
  DWORD a = ::GetFileAttributesA(path.c_str());
  // Attributes that cannot be read, for whatever reason, count as no file.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FileLastWriteTime(const std::string& path, LocalTime* out) {
  if (out == nullptr) return false;
  // Asking only for attributes and sharing everything lets the time be read while others have the
  // file open.
  Handle file(
      ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return false;
  FILETIME written, local;
  SYSTEMTIME st;
  // The local time uses the offset in force now, not the one at the file's date.
  // SetFileLastWriteTime converts back by the same rule, so a time set and read under one offset
  // agrees.
  if (!::GetFileTime(file.get(), nullptr, nullptr, &written) ||
      !::FileTimeToLocalFileTime(&written, &local) ||
      !::FileTimeToSystemTime(&local, &st))
    return false;
  *out = FromSystemTime(st);
  return true;
}

bool SetFileLastWriteTime(const std::string& path, const LocalTime& when) {
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(when.year);
  st.wMonth = static_cast<WORD>(when.month);
  st.wDay = static_cast<WORD>(when.day);
  st.wHour = static_cast<WORD>(when.hour);
  st.wMinute = static_cast<WORD>(when.minute);
  st.wSecond = static_cast<WORD>(when.second);
  st.wMilliseconds = static_cast<WORD>(when.millisecond);
  FILETIME local, utc;
  // Both conversions come before the open, so an impossible date such as 30 February fails here
  // with the file untouched.
  if (!::SystemTimeToFileTime(&st, &local) ||
      !::LocalFileTimeToFileTime(&local, &utc))
    return false;
  Handle file(::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.ok() && ::SetFileTime(file.get(), nullptr, nullptr, &utc) != 0;
}

bool SetFileLastWriteUtc(const std::string& path, std::int64_t utc) {
  // A FILETIME counts 100-nanosecond ticks from 1601, so the milliseconds since 1970 are first
  // moved to that start and then multiplied by 10000: utc 0 gives 116444736000000000 ticks.
  const ULONGLONG ticks =
      static_cast<ULONGLONG>(utc + 11644473600000LL) * 10000;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  Handle file(::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.ok() && ::SetFileTime(file.get(), nullptr, nullptr, &ft) != 0;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  if (out == nullptr) return false;
  // Shared, so that a log file can be read while others append to it.
  Handle file(::CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return false;
  return win32::ReadToEnd(file.get(), out);
}

bool WriteFileDurably(const std::string& path, const std::string& content) {
  FaultPoint("before file create");
  // CREATE_ALWAYS empties an existing file at once, so after a failure in a later step its old
  // content is gone.
  Handle file(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  if (!file.ok()) return false;
  FaultPoint("before file write");
  if (!win32::WriteAll(file.get(), content)) return false;
  FaultPoint("before file flush");
  // Written data may still sit in the system's cache, so success is reported only after both the
  // flush and the close have succeeded.
  if (!::FlushFileBuffers(file.get())) return false;
  FaultPoint("after file flush");
  return file.Close();
}

bool CopyWholeFile(const std::string& from, const std::string& to) {
  // FALSE lets the copy replace a file that already stands at to.
  return ::CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

}  // namespace platform
