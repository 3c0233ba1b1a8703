#include "module/discovery.h"

#include <string>

#include "module/settings.h"
#include "switch/operations.h"
#include "switch/setup_information.h"
#include "transport/http_communicator.h"

namespace {

enum class Exchange { Sent, Failed, Unreadable };

// One post and its reading. The closing line of the second exchange shows
// the request text, not the answer.
Exchange RunExchange(THTTPCommunicator& communicator,
                     TKestraSetupInformation& setup, int number,
                     const std::string& request, bool processedShowsRequest) {
  const std::string n = std::to_string(number);
  std::string answer;
  WriteModuleLog("Sending Request " + n + ": " + request);
  if (!communicator.PostEnvelope(request, answer)) {
    // answer holds the communicator's error text; it is not read
    WriteModuleLog("Could not read request");
    return Exchange::Failed;
  }
  WriteModuleLog("Reading Request " + n + ": " + answer);
  // Returns before the closing log line, so a log without it points to an unreadable answer.
  if (!setup.ReadSetupResponse(answer)) return Exchange::Unreadable;
  WriteModuleLog("Request Processed " + n + ": " +
                 (processedShowsRequest ? request : answer));
  return Exchange::Sent;
}

}  // namespace

bool RunDiscovery(DiscoveryOutputs& out) {
  out = DiscoveryOutputs{};

  // As when the switch cannot be reached: nothing written, no failure.
  if (!SwitchAddressUsable()) return true;
  WriteModuleLog("Building Communicators");
  THTTPCommunicator communicator = SwitchCommunicator();
  TKestraSetupInformation setup;
  WriteModuleLog("Building Streams");

  if (RunExchange(communicator, setup, 1, kestra::TerminalListEnvelope(),
                  false) == Exchange::Unreadable)
    return false;
  if (RunExchange(communicator, setup, 2, kestra::PedDeviceListEnvelope(),
                  true) == Exchange::Unreadable)
    return false;

  const int count = setup.DeviceCount();
  WriteModuleLog("Device Count: " + std::to_string(count));
  if (count > 0) {
    out.written = true;
    out.merchantText = setup.MerchantId;
    for (int i = 0; i < count; ++i)
      out.deviceListText += "@@" + setup.DeviceEntry(i);
  }
  return true;
}
