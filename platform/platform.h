// The operating system as the module sees it. Everything here has one
// implementation in posix/ and one in win32/; nothing above this folder names
// an operating system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Local wall-clock time with milliseconds.
struct LocalTime {
  int year = 0;   // four digits
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The local wall clock: the system clock in the current time zone.
LocalTime Now();
// The system clock: milliseconds since 1970-01-01 00:00 UTC. Summer time
// never moves it; an operator or a time service may.
std::int64_t SystemClockUtc();
// An instant of that clock on the local wall clock.
LocalTime LocalTimeAt(std::int64_t utc);

// Full path of the executable of the current process (the host program).
std::string HostProgramPath();

// The folder separator: '\\' on Windows, '/' on POSIX.
char PathDelimiter();

// True when a log file name is to be placed under the host program's
// "data<sep>logs<sep>" folder: on Windows a name holding no colon, on POSIX a
// name not starting with '/'.
bool IsHostRelativeLogPath(const std::string& path);

// Private-profile (INI) lookup: section and key without regard to case, the
// first match wins, value trimmed, matching quotes removed; defaultValue when
// the file, the section or the key is missing.
std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key,
                          const std::string& defaultValue);

// Creates the folder part of path (everything before the last separator)
// together with every missing parent. Returns false on failure.
bool CreateFolderOf(const std::string& path);
// Creates folder itself with every missing parent.
bool CreateFolders(const std::string& folder);

bool DeleteFile(const std::string& path);

// A file opened for appending, write-through, that others may read while it
// is open: every Append reaches the end of the file as one write, also when
// other processes append at the same time. Under Wine writers take turns:
// the open waits a little while another process holds the file for a line,
// and fails when that takes too long. Closed by the destructor.
class AppendFile {
 public:
  explicit AppendFile(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  bool IsOpen() const;
  // The open failed because a folder of the path does not exist.
  bool FolderMissing() const { return folderMissing_; }
  bool Append(const std::string& bytes);

 private:
  std::intptr_t handle_;
  bool folderMissing_ = false;
  // Windows: shares writing, under the append lock; unused on POSIX.
  [[maybe_unused]] bool locked_ = false;
};

// Regional settings of the user, read without changing the process locale.
std::string DateSeparator();     // "/" where the platform has no setting
std::string TimeSeparator();     // ":" where the platform has no setting
std::string DecimalSeparator();  // "." where the platform has no setting
// The date and the time separator with one look at the settings: every log
// line's time stamp needs both.
void DateAndTimeSeparators(std::string* date, std::string* time);
// Amount in the user's money format with exactly two decimals: currency
// symbol and placement, thousands and decimal separators, negative form.
std::string FormatMoney(double amount);

// While one lives on a thread, the regional settings (and on POSIX the TZ
// variable) are read once, when the outermost one opens and a setting or
// the clock is first asked for, instead of at every log line and receipt.
// Every export holds one for its whole call, so a change made between two
// calls shows in the second.
class RegionalSettingsHold {
 public:
  RegionalSettingsHold();
  ~RegionalSettingsHold();
  RegionalSettingsHold(const RegionalSettingsHold&) = delete;
  RegionalSettingsHold& operator=(const RegionalSettingsHold&) = delete;
};

// Tests pin the regional settings so that golden texts are the same on every
// machine; nullptr restores the user's settings.
struct RegionalSettings {
  std::string dateSeparator = "/";
  std::string timeSeparator = ":";
  std::string decimalSeparator = ".";
  std::string thousandsSeparator = ",";
  std::string currencySymbol;  // written before the amount
};
void OverrideRegionalSettingsForTesting(const RegionalSettings* settings);

// ASCII-insensitive on POSIX, the user's locale-aware comparison on Windows.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// Text of the XML reader (UTF-8) to the module's single-byte text: the ANSI
// code page on Windows (unmappable characters become '?'), unchanged on POSIX.
std::string Utf8ToModuleText(const std::string& utf8);
// The reverse, for what goes on the wire: the ANSI code page's text to UTF-8
// on Windows, unchanged on POSIX (where the module's text is UTF-8).
std::string ModuleTextToUtf8(const std::string& text);
// Characters, not bytes, of the module's text: what a printer column holds.
std::size_t CharacterCount(const std::string& text);

void SleepMilliseconds(int ms);

}  // namespace platform
