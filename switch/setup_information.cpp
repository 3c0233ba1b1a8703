/*
 * Collects the merchant identifier and the PED list from two kinds of setup answer, told apart by
 * the response element found in the Body. A terminal list sets MerchantId and ends the reading; a
 * device list adds one entry per pedDevices element to Devices, keyed by uniqueId. Results add up
 * over several calls on the same object, since nothing is reset at the start.
 */
#include "switch/setup_information.h"

#include "switch/operations.h"
#include "xml/soap_document.h"

namespace {

std::string TextOf(const SoapNode& node) {
  return node ? node.TextValue() : std::string();
}

}  // namespace

bool TKestraSetupInformation::ReadSetupResponse(const std::string& answerText) {
  TSoapNativeXMl doc;
  doc.LoadFromText(answerText);
  SoapNode root = doc.RootElement();
  if (!root) return false;
  SoapNode body = root.FindDescendant("/Envelope/Body");
  if (!body) return false;

  if (body.FindDescendant(kestra::kTerminalListResponse)) {
    // The first terminals element with a merchantId names the merchant.
    MerchantId = TextOf(root.FindDescendant(body.PathFromRoot() + "/" +
                                            kestra::kTerminalListResponse +
                                            "/terminals/merchantId"));
    return true;
  }

  // An answer with neither response element counts as read and changes nothing.
  if (!body.FindDescendant(kestra::kPedDeviceListResponse)) return true;
  SoapNode list = root.FindDescendant(std::string("/Envelope/Body/") +
                                      kestra::kPedDeviceListResponse);
  if (!list) return false;

  for (SoapNode ped = list.FirstChildElement(); ped;
       ped = ped.NextSiblingElement()) {
    if (ped.Name() != "pedDevices") continue;

    SoapNode deviceId = ped.FindDescendant("deviceId");
    // A PED without its identifiers ends the reading, but the devices entered before it stay in
    // the list.
    if (!deviceId) return false;
    SoapNode uniqueId = deviceId.FindDescendant("uniqueId");
    SoapNode serialNumber = deviceId.FindDescendant("serialNumber");
    if (!uniqueId || !serialNumber) return false;

    std::string terminal, merchant;
    // Without parameters both ids stay empty while their bars are still written, as in
    // "|123|Unknown or Offline||true", so the positions in the entry hold.
    if (SoapNode params = ped.FindDescendant("pedHasTerminalParameters")) {
      terminal = TextOf(params.FindDescendant("terminalId"));
      SoapNode merchantNode = params.FindDescendant("merchantId");
      if (merchantNode)
        merchant = merchantNode.TextValue();
      else
        MerchantId.clear();
    }

    // Stands unless a deviceName element exists; an empty element replaces it with empty text.
    std::string name = "Unknown or Offline";
    if (SoapNode details = ped.FindDescendant("pedDeviceDetails")) {
      if (SoapNode deviceName = details.FindDescendant("deviceName"))
        name = deviceName.TextValue();
    }

    const std::string online = ped.AttributeText("isOnline");
    // Set keeps the place of a uniqueId already listed in another case.
    Devices.Set(uniqueId.TextValue(), terminal + "|" +
                                          serialNumber.TextValue() + "|" +
                                          name + "|" + merchant + "|" + online);
  }
  return true;
}
