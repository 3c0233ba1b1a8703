// PLACEHOLDER: replaced by the real implementation.
#include "switch/operations.h"
namespace kestra {
std::string TerminalListEnvelope() { return {}; }
std::string PedDeviceListEnvelope() { return {}; }
std::string ReadMediaEnvelope(const std::string&, const std::string&) { return {}; }
std::string XmlEscape(const std::string& s) { return s; }
}  // namespace kestra
std::string XmlElement(const std::string& n, const std::string& v) { return "<" + n + ">" + v + "</" + n + ">"; }
