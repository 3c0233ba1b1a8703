// PLACEHOLDER: replaced by the real implementation.
#include "platform/platform.h"
namespace platform {
LocalTime Now() { return {}; }
std::string HostProgramPath() { return {}; }
char PathDelimiter() { return '\\'; }
bool IsHostRelativeLogPath(const std::string& p) { return p.empty() || p[0] != '/'; }
std::string GetEnv(const std::string&, bool* isSet) { if (isSet) *isSet = false; return {}; }
std::string ReadIniString(const std::string&, const std::string&, const std::string&, const std::string& d) { return d; }
bool CreateFolderOf(const std::string&) { return false; }
bool CreateFolders(const std::string&) { return false; }
bool FileExists(const std::string&) { return false; }
bool FileLastWriteTime(const std::string&, LocalTime*) { return false; }
bool SetFileLastWriteTime(const std::string&, const LocalTime&) { return false; }
bool ReadWholeFile(const std::string&, std::string*) { return false; }
bool WriteFileDurably(const std::string&, const std::string&) { return false; }
bool DeleteFile(const std::string&) { return false; }
AppendFile::AppendFile(const std::string&) : handle_(-1) {}
AppendFile::~AppendFile() {}
bool AppendFile::IsOpen() const { return false; }
bool AppendFile::Append(const std::string&) { return false; }
std::string DateSeparator() { return "/"; }
std::string TimeSeparator() { return ":"; }
std::string DecimalSeparator() { return "."; }
std::string FormatMoney(double) { return {}; }
void OverrideRegionalSettingsForTesting(const RegionalSettings*) {}
bool SameTextIgnoringCase(const std::string& a, const std::string& b) { return a == b; }
std::string Utf8ToModuleText(const std::string& s) { return s; }
void SleepMilliseconds(int) {}
std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string&, std::string*) { return nullptr; }
LoadedLibrary::~LoadedLibrary() {}
void* LoadedLibrary::Symbol(const char*) const { return nullptr; }
int RunProgram(const std::string&) { return -1; }
}  // namespace platform
