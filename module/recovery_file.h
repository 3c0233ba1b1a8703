// The purchase recovery file: the status enquiry of a started transaction,
// kept per order number until a final outcome has been read.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

class tRetailPosTransactionRequest;

// A file written this many minutes ago or earlier is too old to settle by
// itself: its enquiry is asked first, and only an answer that shows no charge
// stands lets a new attempt follow.
inline constexpr int kRecoveryFileMaxAgeMinutes = 30;
// "YYYY-MM-DD HH:MM", local: when a file written at written turns stale.
std::string RecoveryFileStaleTime(const platform::LocalTime& written);
// A status enquiry is a few hundred bytes: a larger file is not one.
inline constexpr size_t kRecoveryFileMaxBytes = 64 * 1024;

// The recovery folder setting, or the temporary folder when it is empty,
// with a separator added unless it already ends with one. Empty when no
// folder is set and no private temporary folder can be made. *earlier (when
// given) is, with its separator, the folder where earlier versions kept the
// files that now belong in the private temporary folder; empty when none.
std::string RecoveryFolder(std::string* earlier = nullptr);
// "AOOLLP18723_" + the order number + ".cfx". Printable ASCII stays as it
// is except \ / : * ? " < > | and %; those, control bytes and bytes above 127
// become '%' and two upper-case hex digits. No separator survives, so the
// name stays in the folder, and escaping '%' keeps two orders apart. A name
// longer than maxLength keeps a prefix of the escaped order number followed
// by "%~" and a hash of the whole order number: escaping never writes "%~",
// so a shortened name is never another order's full one. Where names ignore
// letter case, an order number holding an upper-case letter takes that form
// whole, so that it never names a lower-case order's file.
std::string RecoveryFileBaseName(const std::string& orderNumber,
                                 size_t maxLength = 255,
                                 bool namesIgnoreCase = false);
// The order's file in folder (which ends with a separator); empty when no
// name of it fits there, which a cut name must never stand for.
std::string RecoveryFilePath(const std::string& folder,
                             const std::string& orderNumber);

// At least one byte, neither the first nor the last a zero.
bool IsUsableRecoveryText(const std::string& content);
// The transactionId of a stored status enquiry: a well-formed envelope whose
// Body holds getTransactionStatus. Empty for anything else, which is then
// not the module's own file and is never posted.
std::string StoredEnquiryTransactionId(const std::string& content);
