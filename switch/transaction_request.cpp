// PLACEHOLDER: replaced by the real implementation.
#include "switch/transaction_request.h"
tRetailPosTransactionRequest::tRetailPosTransactionRequest() : transactionCurrencyCode("710"), entrymethod("Card"), transactiontype("Purchase Goods And Services") {}
void tRetailPosTransactionRequest::set_transactionid(const std::string& id) { transactionid_ = id; }
std::string tRetailPosTransactionRequest::BuildTransactEnvelope() const { return {}; }
std::string tRetailPosTransactionRequest::BuildStatusEnvelope() const { return {}; }
std::string BuildReversalEnvelope(const tRetailPosTransactionRequest&) { return {}; }
std::string AmountInCents(double) { return {}; }
double RoundToCents(double a) { return a; }
