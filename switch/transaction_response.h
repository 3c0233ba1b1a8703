// The response record of one card transaction, read from the switch's answer,
// and the receipts built from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "util/name_value_list.h"

// What an answer held, as ReadResponse found it. Only kResponse and kFault
// carry an outcome of the switch.
enum class AnswerContent {
  kNoXml,          // no XML element at all
  kNotWellFormed,  // XML, but cut short or broken
  kErrorText,      // the communicator's own error text
  kNoBody,         // no SOAP Body
  kFault,          // a SOAP fault below Body
  kNoResponse,     // a Body without the expected response element
  kResponse,       // the expected response element was read
};

class TRetailPosTransactionResponse {
 public:
  AnswerContent content = AnswerContent::kNoXml;
  NameValueList merchantAdditionalData;
  NameValueList customerAdditionalData;
  bool signatureRequired = false;
  bool verifiedByPin = false;
  double amountOther = 0;
  double Amount = 0;
  std::int32_t BudgetPeriod = 0;
  std::string RRN;
  std::string merchantID;
  std::string declinedMessage;
  std::string UTI;
  std::string TSN;
  std::string Status;
  std::string usedEntryMode;
  std::string PAN;
  std::string STAN;
  std::string transactionID;
  std::string BatchNumber;
  std::string terminalID;
  // A new record holds the date library's zero date, 30 December 1899, as a
  // receipt built from an unreadable answer then shows.
  platform::LocalTime transactionDateTime{1899, 12, 30, 0, 0, 0, 0};
  std::string authorisationCode;
  std::string transactionsequenceNr;
  std::string ResponseCode;
  // A SOAP fault's code ("detail/error/code"), also part of declinedMessage.
  std::string faultCode;
  // The response element holds more than one status, and their texts differ
  // (letter case aside): the answer says no one outcome.
  bool statusesDiffer = false;

  // Fills the record from the answer; every failure ends up in Status and
  // declinedMessage. Never throws.
  void ReadResponse(const std::string& answerText,
                    const std::string& responseElementName);

  // translations may be null (no table).
  std::string BuildCustomerReceipt(const NameValueList* translations,
                                   int labelWidth) const;
  std::string BuildMerchantReceipt(const NameValueList* translations,
                                   int labelWidth) const;
};

// "YYYY-MM-DD[THH:MM:SS...]"; the current local time when unreadable.
platform::LocalTime ParseSwitchDateTime(std::string_view text);
