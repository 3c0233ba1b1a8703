// PLACEHOLDER: replaced by the real implementation.
#include "switch/transaction_response.h"
void TRetailPosTransactionResponse::ReadResponse(const std::string&, const std::string&) {}
platform::LocalTime ParseSwitchDateTime(const std::string&) { return {}; }
