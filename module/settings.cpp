// PLACEHOLDER: replaced by the real implementation.
#include "module/settings.h"
ModuleSettings& Settings() { static ModuleSettings s; return s; }
void InitSetup(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {}
void InitSetupEx(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {}
void InitSetupIni(const std::string&) {}
void DeInitSetup() {}
std::string HostProgramLogFolder(const std::string&) { return {}; }
std::string ModuleLogFileName() { return {}; }
void WriteModuleLog(const std::string&) {}
void CopyToBuffer(char*, std::size_t, const std::string&) {}
