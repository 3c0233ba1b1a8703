/*
 * Keeps one process-wide set of module options and changes it by name. A table pairs each option
 * name with a setter that parses and checks the text; direct calls and INI keys both pass through
 * SetModuleOption, so they meet the same checks and log lines. Setters work on a copy, which
 * replaces the shared options only on success. The fault test reads the list stored there.
 */
#include "module/options.h"

#include <cstddef>

#include "module/settings.h"
#include "platform/http_client.h"
#include "platform/platform.h"
#include "util/text.h"

namespace {

bool SetFaultList(const std::string& value, ModuleOptions& o, std::string&) {
  std::vector<std::string> codes;
  std::size_t start = 0;
  // The bound includes size() so that an empty value or a trailing comma ends in one empty piece,
  // which is dropped: "A, ,B," gives A and B, and "" clears the list.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    const std::string code = text::Trim(value.substr(start, comma - start));
    if (!code.empty()) codes.push_back(code);
    start = comma + 1;
  }
  o.unknownTransactionFaults = std::move(codes);
  return true;
}

// Taken only where the module can verify the switch against it before it
// sends anything; empty goes back to the system's authorities alone.
bool SetTlsCaFile(const std::string& value, ModuleOptions& o,
                  std::string& why) {
  if (!value.empty()) {
    why = platform::PrivateCaProblem(value);
    if (!why.empty()) return false;
  }
  o.tlsCaFile = value;
  return true;
}

bool SetSettledRecordDays(const std::string& value, ModuleOptions& o,
                          std::string&) {
  // Four digits at most keep the sum within 9999, so it cannot overflow. Signs and inner spaces
  // are refused below, and so is "0000"; "030" gives 30.
  if (value.empty() || value.size() > 4) return false;
  int days = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    days = days * 10 + (c - '0');
  }
  if (days < 1) return false;
  o.settledRecordDays = days;
  return true;
}

struct OptionName {
  const char* name;
  // why: the reason of a refusal, when more than a bad value.
  bool (*set)(const std::string& value, ModuleOptions& o, std::string& why);
};

const OptionName kOptions[] = {
    {"UnknownTransactionFaults", SetFaultList},
    {"TlsCaFile", SetTlsCaFile},
    {"SettledRecordDays", SetSettledRecordDays},
};

}  // namespace

ModuleOptions& Options() {
  static ModuleOptions options;
  return options;
}

bool SetModuleOption(const std::string& name, const std::string& value) {
  for (const OptionName& option : kOptions) {
    if (!text::EqualsIgnoringAsciiCase(name, option.name)) continue;
    // A setter that fails partway leaves the live options untouched.
    ModuleOptions changed = Options();
    std::string why;
    if (!option.set(value, changed, why)) {
      WriteModuleLog(std::string("Option ") + option.name + " refused: " +
                     (why.empty() ? "bad value \"" + value + "\"" : why));
      return false;
    }
    Options() = std::move(changed);
    WriteModuleLog(std::string("Option ") + option.name + " set to \"" + value +
                   "\"");
    return true;
  }
  WriteModuleLog("Option refused: unknown name \"" + name + "\"");
  return false;
}

void SetOptionsFromIni(const std::string& iniFileName) {
  // A key that is not there leaves its option alone; the default of a
  // missing key tells the two apart.
  const char kAbsent[] = "\x01";
  for (const OptionName& option : kOptions) {
    const std::string raw =
        platform::ReadIniString(iniFileName, "Merchant", option.name, kAbsent);
    if (raw == kAbsent) continue;
    // A refusal is logged and the loop goes on, so one bad key does not block the others. A key
    // present but empty still reaches its setter.
    SetModuleOption(option.name, text::Trim(raw));
  }
}

// Assigns in place, so references from Options() stay valid.
void ResetOptions() { Options() = ModuleOptions{}; }

bool IsUnknownTransactionFault(const std::string& faultCode) {
  const std::string code = text::Trim(faultCode);
  // A fault without a code never counts as listed.
  if (code.empty()) return false;
  for (const std::string& listed : Options().unknownTransactionFaults)
    if (text::EqualsIgnoringAsciiCase(code, listed)) return true;
  return false;
}
