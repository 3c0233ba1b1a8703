#include "module/card_read.h"

#include <string>

#include "module/settings.h"
#include "switch/operations.h"
#include "transport/http_communicator.h"
#include "xml/soap_document.h"

CardTracks RunCardRead() {
  CardTracks tracks;
  // As when the switch cannot be reached: three empty tracks.
  if (!SwitchAddressUsable()) return tracks;
  const ModuleSettings& s = Settings();
  const std::string request =
      kestra::ReadMediaEnvelope(s.deviceSerial, s.deviceId);

  THTTPCommunicator communicator = SwitchCommunicator();
  std::string answer;
  // On failure the answer is the communicator's error text: dropped.
  if (!communicator.PostEnvelope(request, answer)) return tracks;

  TSoapNativeXMl document;
  document.LoadFromText(answer);
  const SoapNode root = document.RootElement();
  if (!root) return tracks;
  const SoapNode response = root.FindDescendant(std::string("/Envelope/Body/") +
                                                kestra::kReadMediaResponse);
  if (!response) return tracks;

  // Each track on its own: a missing one leaves the others readable.
  struct Track {
    const char* name;
    std::string* text;
  };
  const Track wanted[] = {{"track1", &tracks.track1},
                          {"track2", &tracks.track2},
                          {"track3", &tracks.track3}};
  for (const Track& t : wanted)
    if (const SoapNode node = response.FindDescendant(t.name))
      *t.text = node.TextValue();
  return tracks;
}
