// Settings beyond the switch address and identities: named options set by
// SetKestraOption or by the same keys in the INI file's "Merchant" section.
#pragma once

#include <string>
#include <vector>

struct ModuleOptions {
  // SOAP fault codes that this installation's switch gives only when it has
  // no such transaction; any other fault proves nothing about a charge.
  std::vector<std::string> unknownTransactionFaults;
  // A PEM file of a private certificate authority for https switches.
  std::string tlsCaFile;
  // How long a settled order's record is kept, in days.
  int settledRecordDays = 7;
};

ModuleOptions& Options();

// Takes a trimmed name (letter case aside) and its value; false, with the
// reason in the module log, for an unknown name or a bad value, which then
// leaves the option as it was.
bool SetModuleOption(const std::string& name, const std::string& value);

// Every option whose key the INI file's "Merchant" section holds.
void SetOptionsFromIni(const std::string& iniFileName);

// Back to the defaults (DeInit).
void ResetOptions();

// Whether a fault code is one the installation listed, compared trimmed and
// without regard to ASCII letter case.
bool IsUnknownTransactionFault(const std::string& faultCode);
