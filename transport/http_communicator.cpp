// PLACEHOLDER: replaced by the real implementation.
#include "transport/http_communicator.h"
THTTPCommunicator::THTTPCommunicator(const std::string& name, const std::string& a, const std::string& u, const std::string& l)
    : communicatorName(name), ServerURL(u), ServerAddress(a), logPath(l) {}
bool THTTPCommunicator::SendRequest(const RequestStream&, std::string& answerBody, const std::string&, const std::string&,
    const std::vector<std::string>*, const platform::HttpCredentials*, int, bool) { answerBody.clear(); return false; }
bool THTTPCommunicator::PostEnvelope(const std::string& e, std::string& a) { return SendRequest({e, true}, a, "text/xml", "POST", nullptr, nullptr, 2, false); }
std::string JsonEscape(const std::string& s) { return s; }
std::string MaskForTrafficLog(const std::string& s) { return s; }
