// One purchase or refund, from the caller's arguments to its buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "module/verdict.h"

class THTTPCommunicator;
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

// Returns true only for an approval. deliver hands the outputs to the
// caller; it runs after the result line and before the recovery file of a
// settled order is deleted. Never throws.
bool RunPurchase(
    const PurchaseArguments& args, PurchaseOutputs& out,
    const std::function<void(const PurchaseOutputs&)>& deliver = nullptr);

// Asks about an earlier attempt with its stored status enquiry, as the
// recovery of a purchase does. The answer must be about the transaction,
// terminal and merchant the enquiry names; after a time-out or a lost
// answer a reversal of that transaction is posted in the name of the
// enquiry's till, terminal, merchant and operator (the device and the
// supervisor are callRequest's, the reversal's id is kept unique by the
// mark in folder, the order's recovery folder), and only a confirmed one
// settles it. out
// gets the outputs as DoPurchase hands them (refund: an approval's
// receipts say REFUND). The caller deletes the recovery file when
// SettlesOrder(verdict), and reads kUnknownTransaction (a listed fault) as
// it needs. Throws only what allocation throws.
Verdict AskAboutStoredAttempt(THTTPCommunicator& communicator,
                              const std::string& folder,
                              const std::string& storedEnquiry,
                              const tRetailPosTransactionRequest& callRequest,
                              bool refund, PurchaseOutputs& out);

// The request of the call from its arguments and the module settings: a
// refund (Amount below zero) carries the rounded absolute amount.
void FillPurchaseRequest(const PurchaseArguments& args,
                         tRetailPosTransactionRequest& request);

// An optional sign and decimal digits within 32 bits; anything else is 0.
std::int32_t ParseOperatorId(const std::string& text);

// The nine "LABEL=value" lines, CR LF between them, none after the last.
std::string BuildResultFields(const TRetailPosTransactionResponse& response);

// APPROVED, DECLINED and REVERSED end a transaction; PENDING or any other
// word leaves it open. Takes the upper-case form.
bool IsFinalStatus(const std::string& upperStatus);

// Why an answer that arrived tells nothing of the transaction (not XML, cut
// short, no Body, no response element, no status), for the POS to read;
// empty when it holds an outcome or a SOAP fault.
std::string NoOutcomeReason(const TRetailPosTransactionResponse& response,
                            const std::string& responseElementName);

// A finite amount whose cents fit the 12 digits of a card amount field.
bool CanBeSentAsCents(double amount);
