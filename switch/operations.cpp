#include "switch/operations.h"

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

std::string XmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kestra

std::string XmlElement(const std::string& name, const std::string& value) {
  return "<" + name + ">" + kestra::XmlEscape(value) + "</" + name + ">";
}
