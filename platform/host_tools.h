// What the harness and the tests need of the operating system to act as a
// POS program: loading the module, running programs, changing the
// environment. Built into the tools' library only, never into the module.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// Files and the environment as tests, tools and benchmarks look at them.
// The module itself reads the environment and looks for Wine on Windows
// (GetEnv and RunsUnderWine are defined with its platform code there); the
// rest is built into the tools' library only.

// Environment variable; *isSet tells an unset variable from an empty one.
std::string GetEnv(const std::string& name, bool* isSet = nullptr);
// True for an existing regular file; a folder of that name does not count.
bool FileExists(const std::string& path);
// Last-write time of a file as local time.
bool FileLastWriteTime(const std::string& path, LocalTime* out);
// Sets the last-write time (tests use it to age a file).
bool SetFileLastWriteTime(const std::string& path, const LocalTime& when);
// The same as an instant: milliseconds since 1970-01-01 00:00 UTC.
bool SetFileLastWriteUtc(const std::string& path, std::int64_t utc);
bool ReadWholeFile(const std::string& path, std::string* out);
// Creates or truncates path, writes content and makes it durable (flushed to
// the disk) before returning true.
bool WriteFileDurably(const std::string& path, const std::string& content);
// Copies a whole file, replacing to; a program stays runnable.
bool CopyWholeFile(const std::string& from, const std::string& to);
// True when the Windows build runs inside Wine rather than on Windows, where
// a few system calls behave differently. (Wine finds the end of a file and
// then writes there, in two steps, so AppendFile writers take turns.)
bool RunsUnderWine();

// A shared library loaded at run time, as a POS program loads the module.
class LoadedLibrary {
 public:
  static std::unique_ptr<LoadedLibrary> Open(const std::string& path,
                                             std::string* error = nullptr);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  // Address of an export by its plain name, or nullptr.
  void* Symbol(const char* name) const;

 private:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// Runs a command line and waits for it; returns its exit code or -1. Used by
// tools and tests only.
int RunProgram(const std::string& commandLine);

// Sets (or with value nullptr removes) a variable of the process environment
// so that TemporaryFolder and GetEnv see it; tests only.
bool SetEnvForTesting(const std::string& name, const char* value);

}  // namespace platform
