// Terminal and device discovery: getTerminalList then getPedDeviceList.
#pragma once

#include <string>

struct DiscoveryOutputs {
  bool written = false;  // a PED was found: both texts go to the caller
  std::string merchantText;
  std::string deviceListText;
};

// False when an answer could not be read.
bool RunDiscovery(DiscoveryOutputs& out);
