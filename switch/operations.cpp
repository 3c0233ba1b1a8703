/*
 * Builds the XML text of the two discovery requests and the card-read request, and supplies the
 * escaping and element writers that other request builders share. The three public builders start
 * from one common envelope opening and add their own operation. Values pass through
 * AppendXmlEscaped on their way into an element, while element and operation names go in as given
 * and must already be valid XML names.
 */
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

void AppendXmlEscaped(std::string& out, std::string_view s) {
  // Most values hold none of the five: each run between them goes in whole.
  constexpr std::string_view kSpecial = "&<>\"'";
  size_t from = 0;
  // The search runs over the input, not over out, so the "&" of an entity just written is not
  // escaped again. For "A&B<" it writes A, &amp;, B and &lt;, leaving from at 4, the length, where
  // substr gives the empty tail.
  for (size_t i = s.find_first_of(kSpecial); i != std::string_view::npos;
       i = s.find_first_of(kSpecial, i + 1)) {
    out.append(s.substr(from, i - from));
    from = i + 1;
    switch (s[i]) {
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
    }
  }
  out.append(s.substr(from));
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
  kestra::AppendXmlEscaped(out, value);
  out += "</";
  out.append(name);
  out += '>';
}
