// PLACEHOLDER: replaced by the real implementation.
#include "tests/support/switch_double.h"
bool RecordedRequest::HasHeader(const std::string&) const { return false; }
std::string SwitchDouble::Address() { return {}; }
std::string SwitchDouble::Host() { return {}; }
std::string SwitchDouble::Port() { return {}; }
void SwitchDouble::Reset() {}
void SwitchDouble::Enqueue(const CannedExchange&) {}
std::vector<RecordedRequest> SwitchDouble::Requests() { return {}; }
