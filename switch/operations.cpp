#include "switch/operations.h"

#include "util/text.h"

namespace kestra {

namespace {

// Every request opens the same way; the discovery and card-read requests use
// a single blank before xmlns:v2.
std::string FixedEnvelopeStart() {
  return std::string("<soapenv:Envelope xmlns:soapenv=\"") +
         kSoapEnvelopeNamespace + "\" xmlns:v2=\"" + kServiceNamespace +
         "\"> <soapenv:Header/> <soapenv:Body>";
}

std::string DiscoveryEnvelope(const std::string& operation) {
  return FixedEnvelopeStart() + "<v2:" + operation +
         "/></soapenv:Body> </soapenv:Envelope>";
}

}  // namespace

std::string TerminalListEnvelope() {
  return DiscoveryEnvelope("getTerminalList");
}

std::string PedDeviceListEnvelope() {
  return DiscoveryEnvelope("getPedDeviceList");
}

std::string ReadMediaEnvelope(const std::string& serialNumber,
                              const std::string& uniqueId) {
  return FixedEnvelopeStart() + "<v2:readMedia><deviceId>" +
         XmlElement("serialNumber", serialNumber) +
         XmlElement("uniqueId", uniqueId) +
         "</deviceId><readMediaEntryTypeEnum>Mag Stripe"
         "</readMediaEntryTypeEnum></v2:readMedia></soapenv:Body>"
         "</soapenv:Envelope>";
}


}  // namespace kestra

std::string XmlElement(const std::string& name, const std::string& value) {
  std::string out;
  AppendXmlElement(out, name, value);
  return out;
}

void AppendXmlElement(std::string& out, std::string_view name,
                      std::string_view value) {
  out += '<';
  out.append(name);
  out += '>';
  text::AppendXmlEscaped(out, value);
  out += "</";
  out.append(name);
  out += '>';
}
