// The merchant identifier and one line per PED, collected from the answers to
// getTerminalList and getPedDeviceList.
#pragma once

#include <string>

#include "util/name_value_list.h"

class TKestraSetupInformation {
 public:
  virtual ~TKestraSetupInformation() = default;

  std::string MerchantId;

  // Adds what the answer holds; false when it cannot be read.
  bool ReadSetupResponse(const std::string& answerText);
  int DeviceCount() const { return Devices.Count(); }
  // uniqueId=terminalId|serialNumber|deviceName|merchantId|isOnline
  std::string DeviceEntry(int index) const { return Devices.Line(index); }

 private:
  NameValueList Devices;
};
