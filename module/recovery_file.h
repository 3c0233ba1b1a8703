// The purchase recovery file: the status enquiry of a started transaction,
// kept per order number until a final outcome has been read.
#pragma once

#include <string>

class tRetailPosTransactionRequest;

// A file written this many minutes ago or earlier is too old to settle.
inline constexpr int kRecoveryFileMaxAgeMinutes = 30;

// The recovery folder setting, or the temporary folder when it is empty,
// with a separator added unless it already ends with one. Empty when no
// folder is set and no private temporary folder can be made.
std::string RecoveryFolder();
// "AOOLLP18723_" + the order number + ".cfx". Printable ASCII stays as it
// is except \ / : * ? " < > | and %; those, control bytes and bytes above 127
// become '%' and two upper-case hex digits. No separator survives, so the
// name stays in the folder, and escaping '%' keeps two orders apart. A name
// longer than maxLength keeps a prefix of the escaped order number followed
// by "%~" and a hash of the whole order number: escaping never writes "%~",
// so a shortened name is never another order's full one.
std::string RecoveryFileBaseName(const std::string& orderNumber,
                                 size_t maxLength = 255);
// Full name for a trimmed order number.
std::string RecoveryFileName(const std::string& orderNumber);

// At least one byte, neither the first nor the last a zero.
bool IsUsableRecoveryText(const std::string& content);
// The transactionId of a stored status enquiry: a well-formed envelope whose
// Body holds getTransactionStatus. Empty for anything else, which is then
// not the module's own file and is never posted.
std::string StoredEnquiryTransactionId(const std::string& content);

struct RecoveryCheck {
  bool ok = true;          // false: the file could not be written or read
  std::string problem;     // what went wrong, when !ok
  bool pending = false;    // an earlier attempt is to be settled
  std::string storedText;  // its stored status enquiry, when pending
  std::string storedTransactionId;  // the transaction it asks about
};

// Looks for the order's file; when no fresh, usable one is there, stores the
// request's status enquiry durably before anything is posted.
RecoveryCheck CheckRecoveryFile(const std::string& orderNumber,
                                const tRetailPosTransactionRequest& request);

// Deletes the order's file; a failure is not reported.
void DeleteRecoveryFile(const std::string& orderNumber);
