// One purchase or refund, from the caller's arguments to its buffers.
#pragma once

#include <cstdint>
#include <string>

class TRetailPosTransactionResponse;
class tRetailPosTransactionRequest;

struct PurchaseArguments {
  std::string ShiftID, TillID, TranID, OperatorID, OperatorName, OrderNumber,
      SupervisorID, SupervisorName;  // trimmed
  double Amount = 0;
  double AmountOther = 0;
};

struct PurchaseOutputs {
  std::string ResultText, ResponseText, STAN, RRN, MerchantReceipt,
      CustomerReceipt, ApprovedAmount, ApprovedAmountOther, ResultFields;
};

// Returns true only for an approval. Never throws.
bool RunPurchase(const PurchaseArguments& args, PurchaseOutputs& out);

// The request of the call from its arguments and the module settings: a
// refund (Amount below zero) carries the rounded absolute amount.
void FillPurchaseRequest(const PurchaseArguments& args,
                         tRetailPosTransactionRequest& request);

// An optional sign and decimal digits within 32 bits; anything else is 0.
std::int32_t ParseOperatorId(const std::string& text);

// The nine "LABEL=value" lines, CR LF between them, none after the last.
std::string BuildResultFields(const TRetailPosTransactionResponse& response);

// True when the answer holds an outcome of the switch: a SOAP Body with a
// fault or with the response element. A proxy's page, an empty body or the
// communicator's own error text hold none.
bool AnswerCarriesOutcome(const std::string& answer,
                          const std::string& responseElementName);

// The transactionId of a stored status enquiry, empty when it has none.
std::string StoredTransactionId(const std::string& statusEnvelope);
