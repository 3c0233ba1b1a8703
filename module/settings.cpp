/*
 * Keeps the module's settings in one process-wide object, builds log lines and switch
 * communicators from them, and fills the host's text buffers. Three initialisation routes store
 * the address and ids through SetIdentity and then write an initialisation line. Where a route
 * sets the log folder, it does so before that line, because the log file name is worked out from
 * the folder. An unusable address does not stop initialisation: its problem is stored, and
 * SwitchAddressUsable reports it later. The object has no lock here, so initialisation and release
 * must not overlap with calls that read it.
 */
#include "module/settings.h"

#include <algorithm>
#include <utility>

#include "module/options.h"
#include "module/order_attempt.h"
#include "module/translations.h"
#include "platform/caller_memory.h"
#include "platform/data_folder.h"
#include "platform/platform.h"
#include "transport/log_writer.h"
#include "util/build_identity.h"
#include "util/text.h"
#include "xml/traffic_mask.h"

namespace {

const char kServicePath[] = "/v2/services/retailposintegrationservice";

// "<ALLUSERSPROFILE><sep>Mavon<sep>logs<sep>"; on Windows an unset variable
// counts as empty, elsewhere the user's state folder stands for it.
std::string DefaultLogFolder() {
  return platform::AllUsersDataFolder() + platform::PathDelimiter() +
         text::FolderPath({"Mavon", "logs"});
}

// An empty port passes, and so do leading zeros: "0080" counts as 80. A bad character sets value
// to -1, so the one range test at the end refuses it together with "0" and "65536".
std::string PortProblem(const std::string& port) {
  if (port.empty()) return {};
  long value = 0;
  for (char c : port) {
    // Testing value before the next digit goes in keeps it from overflowing, however long the text
    // is: "999999" stands at 99999 after five digits and is stopped at the sixth.
    if (c < '0' || c > '9' || value > 65535) {
      value = -1;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (value >= 1 && value <= 65535) return {};
  return "the port \"" + port + "\" is not a number from 1 to 65535";
}

std::string HostProblem(const std::string& host) {
  if (host.empty()) return "the host is empty";
  for (char c : host) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and
    // count as a blank. Control characters are refused by the same comparison.
    if (c == '#' || c == '?' || c == '/' ||
        static_cast<unsigned char>(c) <= ' ')
      return "the host \"" + host + "\" holds a character that cannot stand " +
             "in a host name (\"#\", \"?\", \"/\" or a blank)";
  }
  return {};
}

// Leaves the two folders alone, since the initialisation routes differ in how they treat them.
void SetIdentity(const std::string& host, const std::string& port,
                 const std::string& merchantId, const std::string& terminalId,
                 const std::string& deviceId, const std::string& deviceSerial) {
  ModuleSettings& s = Settings();
  SwitchAddress address = MakeSwitchAddress(host, port);
  s.serverAddress = std::move(address.address);
  s.addressProblem = std::move(address.problem);
  s.servicePath = kServicePath;
  s.terminalId = terminalId;
  s.merchantId = merchantId;
  s.deviceId = deviceId;
  s.deviceSerial = deviceSerial;
}

void WriteInitialisationLine() {
  const ModuleSettings& s = Settings();
  WriteModuleLog("Kestra Setup Initialized - Server: " + s.serverAddress +
                 s.servicePath + ", Merc/Term: " + s.merchantId + "/" +
                 s.terminalId + ", DeviceId/Serial: " + s.deviceId + "/" +
                 s.deviceSerial + ", Version: " + build::Identity());
  // Kept files are outcomes nobody has settled yet: the shop should see them.
  LogKeptRecoveryFiles();
}

}  // namespace

// The local static is built on the first call, so there is no start-up order to respect. Callers
// get the object itself, and a reference they hold shows later changes.
ModuleSettings& Settings() {
  static ModuleSettings settings;
  return settings;
}

SwitchAddress MakeSwitchAddress(const std::string& host,
                                const std::string& port) {
  std::string scheme = "http://";
  std::string bare = host;
  // At most one prefix is taken off. Its lower-case form goes into the address, while the rest of
  // the host keeps its letter case.
  for (const char* prefix : {"https://", "http://"}) {
    const std::string p = prefix;
    if (text::LowerAscii(host.substr(0, p.size())) == p) {
      scheme = p;
      bare = host.substr(p.size());
      break;
    }
  }
  SwitchAddress out;
  // Built even when a problem is found below, so the initialisation line can show what was given.
  // An empty port leaves the ":" at the end.
  out.address = scheme + bare + ":" + port;
  // Checks the host without its scheme, whose slashes would otherwise be refused. When host and
  // port are both bad, the host's problem is the one reported.
  out.problem = HostProblem(bare);
  if (out.problem.empty()) out.problem = PortProblem(port);
  return out;
}

THTTPCommunicator SwitchCommunicator() {
  const ModuleSettings& s = Settings();
  THTTPCommunicator communicator("KestraSwitch", s.serverAddress, s.servicePath,
                                 s.logFolder);
  communicator.process500Result = true;
  communicator.SSLMethod = 3;
  communicator.TlsCaFile = Options().tlsCaFile;
  return communicator;
}

bool SwitchAddressUsable() {
  const std::string& problem = Settings().addressProblem;
  if (problem.empty()) return true;
  WriteModuleLog("Switch address refused, nothing sent: " + problem);
  return false;
}

void InitSetup(const std::string& host, const std::string& port,
               const std::string& merchantId, const std::string& terminalId,
               const std::string& deviceId, const std::string& deviceSerial) {
  SetIdentity(host, port, merchantId, terminalId, deviceId, deviceSerial);
  ModuleSettings& s = Settings();
  s.logFolder = HostProgramLogFolder(platform::HostProgramPath());
  // A failure is left to the log writer, which tries again on every line.
  platform::CreateFolders(s.logFolder);
  // Drops the folder an earlier InitSetupEx may have left, so it does not carry over into this
  // initialisation.
  s.recoveryFolder.clear();
  WriteInitialisationLine();
}

void InitSetupEx(const std::string& host, const std::string& port,
                 const std::string& merchantId, const std::string& terminalId,
                 const std::string& deviceId, const std::string& deviceSerial,
                 const std::string& logFolder,
                 const std::string& recoveryFolder) {
  SetIdentity(host, port, merchantId, terminalId, deviceId, deviceSerial);
  ModuleSettings& s = Settings();
  s.logFolder = logFolder;  // as given: no separator added, nothing created
  s.recoveryFolder = recoveryFolder;
  WriteInitialisationLine();
}

void InitSetupIni(const std::string& iniFileName) {
  // The default is empty, so a missing key reads like a blank one; without "Path" the stored
  // problem becomes "the host is empty".
  auto value = [&](const char* key) {
    return text::Trim(
        platform::ReadIniString(iniFileName, "Merchant", key, ""));
  };
  // Both folders stay as an earlier initialisation left them.
  SetIdentity(value("Path"), value("Port"), value("MerchantID"),
              value("TerminalId"), value("DeviceID"), value("DeviceSerial"));
  WriteInitialisationLine();
  // Comes after the initialisation line, so that line and the report of kept files are written
  // before this file's options take effect.
  SetOptionsFromIni(iniFileName);
}

// The log and recovery folders are not cleared: later log lines still find their folder, and a
// following InitSetupIni, which sets neither, takes them over.
void DeInitSetup() {
  ModuleSettings& s = Settings();
  s.serverAddress.clear();
  s.addressProblem.clear();
  s.servicePath.clear();
  s.terminalId.clear();
  s.merchantId.clear();
  s.deviceId.clear();
  s.deviceSerial.clear();
  ResetOptions();
  ReleaseTranslations();
}

// Lower-casing serves the search only; the returned folder keeps the spelling given. The names
// searched for must therefore be written in lower case, and the first match decides.
std::string HostProgramLogFolder(const std::string& hostProgramPath) {
  const std::string lower = text::LowerAscii(hostProgramPath);
  const std::string hostFolder = text::FolderOf(hostProgramPath);
  if (lower.find("pelmo.exe") != std::string::npos)
    return hostFolder + text::FolderPath({"data", "logs"});
  if (lower.find("kolbex.exe") != std::string::npos)
    return hostFolder + text::FolderPath({"logs"});
  return DefaultLogFolder();
}

std::string ModuleLogFileName() {
  const std::string& folder = Settings().logFolder;
  // The folder is empty before the first initialisation, or when InitSetupEx was given none.
  return DailyLogFileName(folder.empty() ? DefaultLogFolder() : folder,
                          "KestraSwitch");
}

// The file name is worked out anew for each line, so a new day or a changed log folder takes
// effect with the next line.
void WriteModuleLog(const std::string& message,
                    const Identifiers& readableNumbers) {
  // A result line may quote an answer that echoed card data.
  WriteLogLine(ModuleLogFileName(), MaskLogLine(message, readableNumbers));
}

void CopyToBuffer(char* buffer, std::size_t size, const std::string& text) {
  CopyToBuffers({{buffer, size, text}});
}

void CopyToBuffers(std::initializer_list<BufferCopy> copies) {
  // Each whole buffer in one write: zeros after the text. A buffer the host
  // cannot have written to is skipped rather than faulting in the host.
  platform::CallerWrite writes[16];
  std::size_t count = 0;
  for (const BufferCopy& c : copies) {
    // A size of 0 has to be skipped here, because size - 1 below would wrap round to a huge count.
    if (c.buffer == nullptr || c.size == 0) continue;
    // A full batch goes out before the next entry is stored: twenty usable buffers are written as
    // sixteen and then four.
    if (count == sizeof writes / sizeof writes[0]) {
      platform::WriteCallerMemory(writes, count);
      count = 0;
    }
    // The entry points into the caller's string, which must live until the write. One byte is held
    // back for the closing zero: a size of 8 takes 7 characters of a 10-character text.
    writes[count++] = {c.buffer, c.size, c.text.data(),
                       std::min(c.text.size(), c.size - 1)};
  }
  platform::WriteCallerMemory(writes, count);
}
