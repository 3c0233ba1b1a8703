// The request record of one card transaction and the envelopes built from it.
#pragma once

#include <cstdint>
#include <string>

class tRetailPosTransactionRequest {
 public:
  tRetailPosTransactionRequest();

  double amount = 0;
  double amountOther = 0;
  std::int32_t operatorid = 0;
  std::string transactionCurrencyCode;
  std::string uniqueid;
  std::string serialnumber;
  std::string sourceId;
  std::string merchantOrderNumber;
  std::string entrymethod;
  std::string transactiontype;
  std::string terminalid;
  std::string supervisorname;
  std::string operatorname;
  std::string devicehostaddress;
  std::string supervisorID;
  std::string merchantID;
  std::string shiftid;

  const std::string& transactionid() const { return transactionid_; }
  // An empty text stores a new id "YYMMDDHHNNSSZZZ" from the local clock.
  void set_transactionid(const std::string& id);

  std::string BuildTransactEnvelope() const;
  std::string BuildStatusEnvelope() const;

 private:
  std::string transactionid_;
};

// The reversal of the request's transaction, with a new id of its own
// ("yyyymmddhhnnss" + "99").
std::string BuildReversalEnvelope(const tRetailPosTransactionRequest& request);

// Cents as the amount element holds them: empty for zero.
std::string AmountInCents(double amount);
// Divide by 0.01, add 0.5, truncate toward zero, multiply by 0.01.
double RoundToCents(double amount);
