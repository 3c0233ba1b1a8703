// The request record of one card transaction and the envelopes built from it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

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
// The same with the reversal's id given: one that no other reversal of the
// installation carries.
std::string BuildReversalEnvelope(const tRetailPosTransactionRequest& request,
                                  const std::string& reversalId);

// The two clock-made id forms at a local time: "YYMMDDHHNNSSZZZ" for a
// transaction, "yyyymmddhhnnss" + "99" for a reversal.
std::string TransactionIdAt(const platform::LocalTime& t);
std::string ReversalIdAt(const platform::LocalTime& t);

// Whom a stored status enquiry asks for and about: sourceId, transactionid,
// merchantID, terminalid, operatorid and operatorname of the request that
// wrote it are set in into; the other fields are left alone. False, into
// unchanged, when the text is not a well-formed getTransactionStatus
// envelope naming a transaction.
bool ReadStatusEnvelope(const std::string& envelope,
                        tRetailPosTransactionRequest& into);

// Cents as the amount element holds them: empty for zero.
std::string AmountInCents(double amount);
// Divide by 0.01, add 0.5, truncate toward zero, multiply by 0.01.
double RoundToCents(double amount);
