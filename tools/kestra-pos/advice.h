// What the harness tells the person at the till after each purchase, and
// what it knows of the recovery folder: which orders still have a file, how
// old each is, when it turns stale.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrapos {

// The folders of the last init-ex, empty when the harness does not know
// them (init without folders, an INI).
struct ModuleFolders {
  std::string log;
  std::string recovery;
};

// The daily log file the module writes today in that folder; empty when the
// folder is not known.
std::string TodaysLogFile(const std::string& logFolder);

struct PurchaseOutcome {
  std::string command;     // "purchase" or "refund"
  std::string amountText;  // as written
  double amountAsked = 0;  // positive
  std::string order;
  std::string result;          // ResultText
  std::string response;        // ResponseText
  std::string approvedAmount;  // ApprovedAmount, in the module's format
  bool folderKnown = false;    // whether fileKept below is known
  bool fileKept = false;       // the order's recovery file is there
  std::string staleAt;         // when fileKept: RecoveryFileStaleTime
  std::string logFile;         // may be empty
};

// One sentence per note, in the order printed; the first says what the
// outcome means and what to do next.
std::vector<std::string> PurchaseAdvice(const PurchaseOutcome& outcome);

// Why a purchase's AMOUNT as written is refused before anything is called:
// a negative purchase (a refund says so), more than two decimals (the
// module would round what the till shows). False when it is fine.
bool PurchaseAmountProblem(const std::string& command, const std::string& text,
                           std::string* problem);

// An amount as the module prints it ("1,234.50", "12,50") in cents; -1
// when it holds no amount.
long long AmountCents(const std::string& text);

// One recovery file of a folder.
struct PendingOrder {
  std::string order;       // as the file name holds it, escapes undone
  bool shortened = false;  // a long order: the name keeps a prefix and hash
  std::string file;
  platform::LocalTime written{};
  long long ageSeconds = 0;
  std::string staleAt;
  std::string transactionId;  // of the attempt its stored enquiry asks about
};

// The transaction id a recovery file's stored enquiry names; empty when it
// names none.
std::string StoredTransactionId(const std::string& enquiry);

// The order number a recovery file name stands for; false for a file that
// is not one. *shortened: only a prefix of the order could be read back.
// namesIgnoreCase: the names were made for such a folder, where a whole
// order number may carry a hash too.
bool OrderOfRecoveryFile(const std::string& name, bool namesIgnoreCase,
                         std::string* order, bool* shortened);

// The recovery files of a folder, oldest first; false when the folder
// cannot be read.
bool ListPendingOrders(const std::string& folder,
                       std::vector<PendingOrder>* orders, std::string* error);

// A card track as the harness shows it: the first six and last four digits
// of its card number, every other character of the track as '*'.
std::string MaskedTrack(const std::string& track);

// True for the card numbers that exist only for testing (the switch
// double's cards and the schemes' published test numbers).
bool IsTestCardTrack(const std::string& track);

}  // namespace kestrapos
