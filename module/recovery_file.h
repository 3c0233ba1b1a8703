// The purchase recovery file: the status enquiry of a started transaction,
// kept per order number until an outcome has been read.
#pragma once

#include <string>

class tRetailPosTransactionRequest;

// File name for a trimmed order number in the recovery folder (or TMP).
std::string RecoveryFileName(const std::string& orderNumber);

struct RecoveryCheck {
  bool ok = true;         // false: the file could not be written or read
  std::string problem;    // what went wrong, when !ok
  bool pending = false;   // an earlier attempt is to be settled
  std::string storedText; // its stored status enquiry, when pending
};

// Looks for the order's file; when no fresh, usable one is there, stores the
// request's status enquiry durably before anything is posted.
RecoveryCheck CheckRecoveryFile(const std::string& orderNumber,
                                const tRetailPosTransactionRequest& request);

// Deletes the order's file; a failure is not reported.
void DeleteRecoveryFile(const std::string& orderNumber);
