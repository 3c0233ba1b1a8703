// PLACEHOLDER: replaced by the real implementation.
#include "switch/transaction_response.h"
std::string TRetailPosTransactionResponse::BuildCustomerReceipt(const NameValueList*, int) const { return {}; }
std::string TRetailPosTransactionResponse::BuildMerchantReceipt(const NameValueList*, int) const { return {}; }
