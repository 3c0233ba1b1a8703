#include "module/query.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "include/MavonKestraSwitch.h"
#include "module/options.h"
#include "module/order_attempt.h"
#include "module/recovery_file.h"
#include "module/settings.h"
#include "module/settled_records.h"
#include "module/verdict.h"
#include "platform/private_file.h"
#include "switch/transaction_request.h"
#include "transport/http_communicator.h"
#include "util/text.h"
#include "xml/traffic_mask.h"

namespace {

// The order's recovery file as it stands, looked at without writing.
struct KeptFile {
  enum class State { kAbsent, kPending, kUnusable, kReadError } state =
      State::kAbsent;
  std::string path, text, transactionId;
  bool stale = false;
  platform::LocalTime writtenAt;  // local, when pending
};

KeptFile LookAtRecoveryFile(const std::string& path) {
  KeptFile kept;
  kept.path = path;
  if (kept.path.empty()) return kept;
  platform::PrivateFile file(kept.path);
  using Kind = platform::PrivateFile::Kind;
  if (file.kind() == Kind::kAbsent || file.kind() == Kind::kFolder) return kept;
  WriteModuleLog("Backup file Found. Checking Previous Transaction");
  // What the system fails to open or read may hold an attempt that stands.
  if (file.kind() == Kind::kUnreadable) {
    kept.state = KeptFile::State::kReadError;
    return kept;
  }
  kept.state = KeptFile::State::kUnusable;
  if (file.kind() != Kind::kOwn) return kept;
  if (!file.ReadAll(&kept.text, kRecoveryFileMaxBytes)) {
    kept.state = KeptFile::State::kReadError;
    return kept;
  }
  if (kept.text.size() > kRecoveryFileMaxBytes ||
      !IsUsableRecoveryText(kept.text))
    return kept;
  kept.transactionId = StoredEnquiryTransactionId(kept.text);
  if (kept.transactionId.empty()) return kept;
  kept.state = KeptFile::State::kPending;
  kept.writtenAt = file.LastWriteTime();
  kept.stale =
      IsStaleRecoveryFile(platform::SystemClockUtc(), file.LastWriteUtc());
  return kept;
}

std::string ErrorText(PurchaseOutputs& out, const std::string& why) {
  out = PurchaseOutputs{};
  out.ResultText = "ERROR";
  out.ResponseText = why;
  return why;
}

// The answer from the order's settled records, posting nothing.
bool AnswerFromRecords(const std::string& order, PurchaseOutputs& out) {
  const std::vector<SettledRecord> records = ReadSettledRecords(order);
  out = PurchaseOutputs{};
  if (records.empty()) {
    out.ResultText = kQueryNoAttemptKnown;
    out.ResponseText =
        "No attempt of this order is known here (records are kept " +
        std::to_string(Options().settledRecordDays) +
        " days); nothing was posted";
    return false;
  }
  // An approval stands whatever followed it (split tender).
  const SettledRecord* chosen = &records.back();
  for (const SettledRecord& r : records)
    if (r.status == "APPROVED") chosen = &r;
  out.ResultText = chosen->status;
  out.ResponseText = chosen->responseText;
  out.STAN = chosen->stan;
  out.RRN = chosen->rrn;
  out.MerchantReceipt = chosen->merchantReceipt;
  out.CustomerReceipt = chosen->customerReceipt;
  out.ApprovedAmount = chosen->approvedAmount;
  out.ApprovedAmountOther = chosen->approvedAmountOther;
  out.ResultFields = chosen->resultFields;
  AppendAttemptLines(records, out.ResultFields);
  return chosen->status == "APPROVED";
}

struct QueryResult {
  bool approved = false;
  bool settled = false;  // the recovery file may go
  std::string transactionId, till;
};

QueryResult Query(const QueryArguments& args, PurchaseOutputs& out,
                  std::optional<OrderAttempt>& attempt) {
  QueryResult result;
  if (args.OrderNumber.empty()) {
    ErrorText(out, "An order number is needed for a query; nothing was posted");
    return result;
  }
  attempt.emplace(args.OrderNumber);
  if (!attempt->problem().empty()) {
    // A running purchase holds the order: it is not waited for.
    ErrorText(out, attempt->problem());
    return result;
  }
  // A file an earlier version left under another name is the order's all
  // the same: the approval it may stand for is asked about, not lost.
  if (!attempt->TakeEarlierFile()) {
    ErrorText(out, attempt->problem());
    return result;
  }
  const KeptFile kept = LookAtRecoveryFile(attempt->path());
  switch (kept.state) {
    case KeptFile::State::kReadError:
      ErrorText(out, "Could not read the purchase recovery file " + kept.path +
                         "; nothing was posted");
      return result;
    case KeptFile::State::kAbsent:
    case KeptFile::State::kUnusable:
      // An unusable file names no attempt that could be asked about.
      result.approved = AnswerFromRecords(args.OrderNumber, out);
      return result;
    case KeptFile::State::kPending:
      break;
  }
  if (kept.stale)
    WriteModuleLog("Backup file is too old. Checking Previous Transaction");
  // The enquiry speaks for the till that started the sale: its ids go out,
  // and a reversal is in its name; the device is this module's.
  PurchaseArguments none;
  none.OrderNumber = args.OrderNumber;
  tRetailPosTransactionRequest request;
  FillPurchaseRequest(none, request);
  tRetailPosTransactionRequest asker = request;
  if (ReadStatusEnvelope(kept.text, asker)) result.till = asker.sourceId;
  if (!SwitchAddressUsable()) {
    ErrorText(out, "The switch address is not usable (" +
                       Settings().addressProblem + "): nothing was posted");
    return result;
  }
  THTTPCommunicator communicator = SwitchCommunicator();
  communicator.readableNumbers = {args.OrderNumber, kept.transactionId};
  const Verdict verdict =
      AskAboutStoredAttempt(communicator, attempt->folder(), kept.text,
                            request, false, out);
  result.transactionId = kept.transactionId;
  result.approved = verdict == Verdict::kApproved;
  result.settled = SettlesOrder(verdict);
  // Where a purchase would go on with a new transact, the query stops: the
  // switch has no such old attempt, and its file is done with.
  if (verdict == Verdict::kUnknownTransaction) {
    const std::string fault = out.ResponseText;
    if (kept.stale) {
      result.settled = true;
      out = PurchaseOutputs{};
      out.ResultText = kQueryNoAttemptKnown;
      out.ResponseText = "The switch does not know the earlier attempt " +
                         kept.transactionId + " (" + fault +
                         "): it charged nothing; nothing was posted";
    } else {
      out.ResponseText = "The switch does not know the earlier attempt " +
                         kept.transactionId + " (" + fault +
                         "); the order stays open: ask again from " +
                         RecoveryFileStaleTime(kept.writtenAt);
    }
  }
  return result;
}

}  // namespace

void AppendAttemptLines(const std::vector<SettledRecord>& records,
                        std::string& fields) {
  // As many of the newest attempts as the buffer holds, in their order.
  const size_t room = KESTRA_RESULT_FIELDS_SIZE - 1;
  std::vector<std::string> lines;
  size_t size = fields.size();
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    std::string line = "\r\n" + SettledAttemptLine(*it);
    if (size + line.size() > room) break;
    size += line.size();
    lines.push_back(std::move(line));
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) fields += *it;
}

bool RunQuery(const QueryArguments& args, PurchaseOutputs& out,
              const std::function<void(const PurchaseOutputs&)>& deliver) {
  std::optional<OrderAttempt> attempt;  // its lock released on return
  QueryResult result;
  try {
    out = PurchaseOutputs{};
    WriteModuleLog(std::string(129, '*'));
    WriteModuleLog("Starting KestraSwitch Query -  TillID/Order: " +
                       args.TillID + "/" + args.OrderNumber,
                   {args.OrderNumber});
    result = Query(args, out, attempt);
  } catch (const std::exception& e) {
    result = QueryResult{};
    ErrorText(out, std::string("Query failed: ") + e.what());
  } catch (...) {
    result = QueryResult{};
    ErrorText(out, "Query failed");
  }
  try {
    const Identifiers ids = {args.OrderNumber, out.STAN, out.RRN};
    out.ResponseText = MaskForPos(out.ResponseText, ids);
    WriteModuleLog("KestraSwitch Result -  Result/Response: " +
                       text::Trim(out.ResultText) + "/" +
                       text::Trim(out.ResponseText) + ", STAN/RRN: " +
                       text::Trim(out.STAN) + "/" + text::Trim(out.RRN) +
                       ", Amount: " + out.ApprovedAmount,
                   ids);
  } catch (...) {
  }
  try {
    if (deliver) deliver(out);
  } catch (...) {
  }
  if (result.settled && attempt) {
    try {
      if (RecordSettledAttempt(args.OrderNumber, result.till,
                               result.transactionId, std::string(), out))
        attempt->Settle();
    } catch (...) {
    }
  }
  try {
    PruneSettledRecords();
  } catch (...) {
  }
  return result.approved;
}
