// POSIX side of the host tools: dlopen, system() and setenv, which the
// module itself never uses, and the file and environment helpers of tools,
// tests and benchmarks.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fault_point.h"
#include "platform/host_tools.h"
#include "platform/posix/posix_files.h"

namespace platform {

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string& path,
                                                   std::string* error) {
  // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load and
  // not a later call; RTLD_LOCAL keeps its exports out of the lookups of libraries loaded
  // afterwards.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error) {
      // dlerror clears its message once read, so one call's result is kept for both the test and
      // the text.
      const char* why = ::dlerror();
      *error = why ? why : "cannot load " + path;
    }
    return nullptr;
  }
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(handle));
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* LoadedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

int RunProgram(const std::string& commandLine) {
  int status = std::system(commandLine.c_str());
  // Only a normal exit has a code: "exit 3" gives 3, while a shell ended by a signal gives -1.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool SetEnvForTesting(const std::string& name, const char* value) {
  if (value == nullptr) return unsetenv(name.c_str()) == 0;
  return setenv(name.c_str(), value, 1) == 0;
}

namespace {

using posix::Descriptor;
using posix::FromTm;
using posix::WriteAll;

bool IsFolderPath(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileLastWriteTime(const std::string& path, LocalTime* out) {
  struct stat st;
  if (out == nullptr || ::stat(path.c_str(), &st) != 0) return false;
  struct tm tm;
  if (::localtime_r(&st.st_mtim.tv_sec, &tm) == nullptr) return false;
  *out = FromTm(tm, st.st_mtim.tv_nsec);
  return true;
}

bool SetFileLastWriteTime(const std::string& path, const LocalTime& when) {
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  tm.tm_year = when.year - 1900;
  tm.tm_mon = when.month - 1;
  tm.tm_mday = when.day;
  tm.tm_hour = when.hour;
  tm.tm_min = when.minute;
  tm.tm_sec = when.second;
  // LocalTime does not say whether summer time applies; -1 lets mktime work it out from the time
  // zone.
  tm.tm_isdst = -1;
  time_t seconds = ::mktime(&tm);
  if (seconds == static_cast<time_t>(-1)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
  times[1].tv_sec = seconds;
  times[1].tv_nsec = static_cast<long>(when.millisecond) * 1000000L;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool SetFileLastWriteUtc(const std::string& path, std::int64_t utc) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  // Whole seconds and the rest in nanoseconds: 1500 gives 1 s and 500000000 ns.
  times[1].tv_sec = static_cast<time_t>(utc / 1000);
  times[1].tv_nsec = static_cast<long>(utc % 1000) * 1000000L;
  // On a symbolic link this sets the time of the link itself, whereas SetFileLastWriteTime follows
  // it to the target.
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  if (out == nullptr) return false;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Opening a folder read-only succeeds on POSIX, so folders need their own check.
  if (fd.get() < 0 || IsFolderPath(path)) return false;
  return posix::ReadToEnd(fd.get(), out);
}

bool WriteFileDurably(const std::string& path, const std::string& content) {
  FaultPoint("before file create");
  Descriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  FaultPoint("before file write");
  if (!WriteAll(fd.get(), content)) return false;
  FaultPoint("before file flush");
  if (::fsync(fd.get()) != 0) return false;
  // A close can still report an error, so its result counts before success is claimed.
  if (!fd.Close()) return false;
  FaultPoint("after file flush");
  // A new file's folder entry must reach the disk as well, or a power cut
  // could lose the whole file.
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  // "a/b.txt" gives "a/"; without a slash npos + 1 wraps to 0, the folder is empty and "." is
  // opened instead.
  Descriptor dir(::open(folder.empty() ? "." : folder.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

bool CopyWholeFile(const std::string& from, const std::string& to) {
  struct stat st;
  std::string content;
  // The source is read completely before the target is truncated, so an unreadable source leaves
  // the target as it was.
  if (::stat(from.c_str(), &st) != 0 || !ReadWholeFile(from, &content))
    return false;
  // The umask cuts the mode given here: 0755 under 027 creates 0750, which the fchmod below
  // restores to 0755.
  Descriptor fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                       st.st_mode & 07777));
  if (fd.get() < 0 || !WriteAll(fd.get(), content)) return false;
  // An existing file keeps its mode through open(): set it explicitly.
  if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return false;
  return fd.Close();
}

std::string GetEnv(const std::string& name, bool* isSet) {
  const char* value = std::getenv(name.c_str());
  if (isSet) *isSet = value != nullptr;
  return value ? std::string(value) : std::string();
}

bool RunsUnderWine() { return false; }

}  // namespace platform
