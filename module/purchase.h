// One purchase or refund, from the caller's arguments to its buffers.
#pragma once

#include <string>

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

// Returns true only for an approval.
bool RunPurchase(const PurchaseArguments& args, PurchaseOutputs& out);
