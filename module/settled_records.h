// Settled records: a small durable note of each attempt of an order that
// reached a final outcome, kept beside the recovery files for a number of
// days so that a till that lost its answer can still learn it without the
// switch. The purchase writes them and never reads them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

// One attempt's outcome as the POS was told it. No card data beyond a
// masked PAN: receipts are masked already, ResultFields is masked again.
struct SettledRecord {
  std::string order, till, transactionId, status, responseText, stan, rrn,
      amount, approvedAmount, approvedAmountOther, merchantReceipt,
      customerReceipt, resultFields;
  platform::LocalTime at;  // when it was written, local time
};

inline constexpr char kSettledRecordPrefix[] = "KestraSettled_";
inline constexpr char kSettledRecordSuffix[] = ".rec";
// Old records removed per call: the folder is walked a few names at a time.
inline constexpr size_t kSettledPruneBatch = 64;

// "KestraSettled_" + the 17 digits of at (YYYYMMDDHHMMSSmmm) + "_" + the
// order's part of its recovery file name + ".rec"; empty when it does not fit
// in folder.
std::string SettledRecordName(const std::string& folder,
                              const std::string& orderNumber,
                              const platform::LocalTime& at);

// Stores the record (its time set to now) durably in the recovery folder.
// False when it could not be: the caller then keeps the recovery file.
bool WriteSettledRecord(SettledRecord record);

// The order's attempts within the retention, oldest first, one per
// transaction id (the last written wins). Reads the whole folder's names.
std::vector<SettledRecord> ReadSettledRecords(const std::string& orderNumber);

// Removes records older than the retention, looking at no more than
// kSettledPruneBatch names of the folder per call.
void PruneSettledRecords();

// "ATTEMPT=" status, its local time (YYYY-MM-DD HH:MM:SS), " STAN=", " RRN="
// and " AMOUNT=" (the approved amount, else the amount asked): one line of a
// query's ResultFields.
std::string SettledAttemptLine(const SettledRecord& record);

// The record's text and back; Parse is false for a text cut short.
std::string FormatSettledRecord(const SettledRecord& record);
bool ParseSettledRecord(const std::string& text, SettledRecord* record);
