#include "module/purchase.h"

#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "module/order_attempt.h"
#include "module/recovery_file.h"
#include "module/settings.h"
#include "module/translations.h"
#include "switch/operations.h"
#include "switch/transaction_request.h"
#include "switch/transaction_response.h"
#include "transport/http_communicator.h"
#include "util/text.h"
#include "xml/traffic_mask.h"

namespace {

constexpr int kReceiptLabelWidth = 7;

// The objects of one call. Their release is framed by two log lines, also
// when a failure ends the call early.
class CallInterfaces {
 public:
  CallInterfaces() = default;
  CallInterfaces(const CallInterfaces&) = delete;
  CallInterfaces& operator=(const CallInterfaces&) = delete;
  ~CallInterfaces() {
    try {
      WriteModuleLog("Releasing Interfaces");
      std::string().swap(requestText);
      std::string().swap(answer);
      request.reset();
      communicator.reset();
      WriteModuleLog("Interfaces Successfully Released");
    } catch (...) {
    }
  }

  std::unique_ptr<tRetailPosTransactionRequest> request;
  std::unique_ptr<THTTPCommunicator> communicator;
  std::string requestText;
  std::string answer;
};

// The reversal's answer is not read: whatever comes back changes nothing.
void PostReversal(THTTPCommunicator& communicator,
                  const tRetailPosTransactionRequest& subject) {
  std::string ignored;
  communicator.PostEnvelope(BuildReversalEnvelope(subject), ignored);
}

void BuildReceipts(const TRetailPosTransactionResponse& response,
                   const char* relabel, PurchaseOutputs& out) {
  const NameValueList* translations = Translations();
  out.MerchantReceipt =
      response.BuildMerchantReceipt(translations, kReceiptLabelWidth);
  out.CustomerReceipt =
      response.BuildCustomerReceipt(translations, kReceiptLabelWidth);
  if (relabel) {
    out.MerchantReceipt =
        text::ReplaceAllIgnoringCase(out.MerchantReceipt, "PURCHASE", relabel);
    out.CustomerReceipt =
        text::ReplaceAllIgnoringCase(out.CustomerReceipt, "PURCHASE", relabel);
  }
}

struct CallResult {
  bool approved = false;
  bool settled = false;  // a final outcome was read: the file may go
  bool fault = false;    // a SOAP fault answered
};

// Posts call.requestText (the transact, or an earlier attempt's stored
// enquiry) and reads the answer into out.
CallResult PostAndJudge(CallInterfaces& call, bool transact,
                        const tRetailPosTransactionRequest& reversalSubject,
                        bool refund, PurchaseOutputs& out) {
  CallResult result;
  THTTPCommunicator& communicator = *call.communicator;
  out.ResultFields.clear();
  call.answer.clear();
  // A gateway's 502 or 504 to a transact may hide a charge: not posted twice.
  if (!communicator.PostEnvelope(call.requestText, call.answer, !transact)) {
    out.ResultText = "ERROR";
    if (transact && communicator.LastRequestUnprocessed()) {
      // Not one attempt reached the switch: nothing to reverse, and the file
      // goes, so that a retry starts a new transaction.
      out.ResponseText =
          "The switch was not reached and nothing was charged; a retry "
          "starts a new transaction: " +
          call.answer;
      result.settled = true;
      return result;
    }
    out.ResponseText = call.answer;
    PostReversal(communicator, reversalSubject);
    return result;
  }

  const std::string element =
      transact ? kestra::kTransactResponse : kestra::kStatusResponse;
  auto response = std::make_unique<TRetailPosTransactionResponse>();
  response->ReadResponse(call.answer, element);

  const std::string unreadable = NoOutcomeReason(*response, element);
  if (!unreadable.empty()) {
    // Whatever the switch did is unknown: handled like a lost answer, so
    // no receipt is printed for a card that may have been charged.
    out.ResultText = "ERROR";
    out.ResponseText = unreadable;
    PostReversal(communicator, reversalSubject);
    return result;
  }

  out.ResultText = text::UpperAscii(response->Status);
  out.ResponseText = response->declinedMessage;
  const bool approved = out.ResultText == "APPROVED";
  // A time-out reported with an approval does not undo the approval.
  const bool timedOut =
      !approved &&
      text::UpperAscii(response->declinedMessage).find("TIMEOUT") !=
          std::string::npos;
  if (approved) {
    out.STAN = response->STAN;
    out.RRN = response->RRN;
    out.ApprovedAmount = text::FormatAmount(response->Amount);
    out.ApprovedAmountOther = text::FormatAmount(response->amountOther);
    BuildReceipts(*response, refund ? "REFUND" : nullptr, out);
    result.approved = true;
  } else if (out.ResultText == "DECLINED") {
    BuildReceipts(*response, "DECLINED", out);
  }
  if (timedOut) PostReversal(communicator, reversalSubject);
  out.ResultFields = BuildResultFields(*response);
  result.fault = response->content == AnswerContent::kFault;
  // A fault answering the stored enquiry leaves that attempt unsettled.
  result.settled =
      !timedOut && (result.fault ? transact : IsFinalStatus(out.ResultText));
  return result;
}

// attempt: emplaced with the order's lock and file, which the caller keeps
// until the file is deleted or kept.
CallResult Transact(const PurchaseArguments& args, PurchaseOutputs& out,
                    std::optional<OrderAttempt>& attempt) {
  CallResult result;
  // Refused before anything is stored or posted: the switch would get a
  // different amount from the one the till shows.
  if (!CanBeSentAsCents(args.Amount)) {
    out.ResultText = "ERROR";
    out.ResponseText = "The amount " + text::FormatAmount(args.Amount) +
                       " cannot be sent to the switch: it must be a finite "
                       "amount of at most 12 digits of cents";
    return result;
  }
  // The order number names the recovery file: without one, every such sale
  // would share one file and be handed another's outcome.
  if (text::Trim(args.OrderNumber).empty()) {
    out.ResultText = "ERROR";
    out.ResponseText =
        "An order number is needed for a purchase; nothing was posted";
    return result;
  }

  // The stored enquiry must replay exactly what was sent, so card data in
  // the till's own texts cannot be masked: the call is refused instead.
  for (const auto& [what, value] :
       {std::pair<const char*, const std::string*>{"TillID", &args.TillID},
        {"TranID", &args.TranID},
        {"the operator's id", &args.OperatorID},
        {"the operator's name", &args.OperatorName},
        {"the supervisor's id", &args.SupervisorID},
        {"the supervisor's name", &args.SupervisorName}}) {
    if (HoldsCardData(*value)) {
      out.ResultText = "ERROR";
      out.ResponseText = std::string(what) +
                         " holds card track data; nothing was stored or posted";
      return result;
    }
  }

  const ModuleSettings& settings = Settings();
  const bool refund = args.Amount < 0;

  CallInterfaces call;
  call.request = std::make_unique<tRetailPosTransactionRequest>();
  tRetailPosTransactionRequest& request = *call.request;
  FillPurchaseRequest(args, request);

  call.communicator = std::make_unique<THTTPCommunicator>(
      "KestraSwitch", settings.serverAddress, settings.servicePath,
      settings.logFolder);
  call.communicator->process500Result = true;
  call.communicator->readableNumbers = {args.TranID, args.OrderNumber};

  attempt.emplace(args.OrderNumber);
  if (!attempt->problem().empty()) {
    // Another call for the order is out (or its lock could not be taken):
    // the file is not this call's to read, post or replace.
    out.ResultText = "ERROR";
    out.ResponseText = attempt->problem();
    return result;
  }

  RecoveryCheck check = attempt->Check(request);
  if (!check.ok) {
    // Without its recovery file a lost outcome could charge the card twice
    // on the next attempt, so nothing is posted.
    out.ResultText = "ERROR";
    out.ResponseText = check.problem;
    return result;
  }

  if (check.pending) {
    // A reversal after a settling enquiry names the stored attempt, which
    // may carry another id than this call's request.
    tRetailPosTransactionRequest subject = request;
    subject.set_transactionid(check.storedTransactionId);
    call.requestText = std::move(check.storedText);
    result = PostAndJudge(call, false, subject, refund, out);
    if (!check.stale) {
      if (result.fault)
        out.ResponseText =
            "The switch does not know the earlier attempt of this order (" +
            out.ResponseText +
            "); a new attempt of the order will be made from " +
            RecoveryFileStaleTime(check.storedAt);
      return result;
    }
    // An old attempt is charged anew only when its answer shows that
    // nothing of it stands; anything else is reported as for a fresh file.
    if (!result.fault && !(result.settled && !result.approved)) return result;
    out = PurchaseOutputs{};
    result = CallResult{};
    check = attempt->StoreNew(request);
    if (!check.ok) {
      out.ResultText = "ERROR";
      out.ResponseText = check.problem;
      return result;
    }
  }

  call.requestText = request.BuildTransactEnvelope();
  return PostAndJudge(call, true, request, refund, out);
}

// TranID, order number, STAN, RRN, UTI: what support looks a call up by.
Identifiers CallIdentifiers(const PurchaseArguments& args,
                            const PurchaseOutputs& out) {
  Identifiers ids = {args.TranID, args.OrderNumber, out.STAN, out.RRN};
  const std::string uti = "\r\nUTI=";
  const size_t at = out.ResultFields.find(uti);
  if (at != std::string::npos) {
    const size_t from = at + uti.size();
    ids.push_back(out.ResultFields.substr(
        from, out.ResultFields.find("\r\n", from) - from));
  }
  return ids;
}

}  // namespace

void FillPurchaseRequest(const PurchaseArguments& args,
                         tRetailPosTransactionRequest& request) {
  const ModuleSettings& settings = Settings();
  const bool refund = args.Amount < 0;
  request.sourceId = args.TillID;
  request.set_transactionid(args.TranID);
  request.operatorid = ParseOperatorId(args.OperatorID);
  request.operatorname = args.OperatorName;
  request.amount = RoundToCents(refund ? std::fabs(args.Amount) : args.Amount);
  if (refund) request.transactiontype = "Refund";
  request.merchantOrderNumber = args.OrderNumber;
  request.merchantID = settings.merchantId;
  request.terminalid = settings.terminalId;
  request.amountOther = args.AmountOther;
  request.supervisorID = args.SupervisorID;
  request.supervisorname = args.SupervisorName;
  request.shiftid = args.ShiftID;
  request.serialnumber = settings.deviceSerial;
  request.uniqueid = settings.deviceId;
}

std::int32_t ParseOperatorId(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return 0;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
      return 0;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(value);
}

std::string BuildResultFields(const TRetailPosTransactionResponse& r) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"RRN=", &r.RRN},
      {"\r\nSTAN=", &r.STAN},
      {"\r\nUTI=", &r.UTI},
      {"\r\nBATCH=", &r.BatchNumber},
      {"\r\nAUTH=", &r.authorisationCode},
      {"\r\nTSN=", &r.transactionsequenceNr},
      {"\r\nENTRY=", &r.usedEntryMode},
      {"\r\nPAN=", &r.PAN},
      {"\r\nRESPONSECODE=", &r.ResponseCode}};
  size_t size = 0;
  for (const auto& [label, value] : fields)
    size += std::char_traits<char>::length(label) + value->size();
  std::string s;
  s.reserve(size);
  for (const auto& [label, value] : fields) {
    s += label;
    s += *value;
  }
  return s;
}

bool IsFinalStatus(const std::string& upperStatus) {
  return upperStatus == "APPROVED" || upperStatus == "DECLINED" ||
         upperStatus == "REVERSED";
}

std::string NoOutcomeReason(const TRetailPosTransactionResponse& response,
                            const std::string& responseElementName) {
  const std::string lead = "The switch's answer held no outcome: ";
  switch (response.content) {
    case AnswerContent::kNoXml:
      return lead + "it is not XML";
    case AnswerContent::kNotWellFormed:
      return lead + "it is cut short or not well-formed XML";
    case AnswerContent::kErrorText:
      return lead + "it is an error text, not a SOAP envelope";
    case AnswerContent::kNoBody:
      return lead + "it holds no SOAP Body";
    case AnswerContent::kNoResponse:
      return lead + "its SOAP Body holds no " + responseElementName;
    case AnswerContent::kFault:
      return std::string();
    case AnswerContent::kResponse:
      break;
  }
  if (response.statusesDiffer)
    return lead + "its " + responseElementName + " holds differing statuses";
  if (text::Trim(response.Status).empty())
    return lead + "its " + responseElementName + " holds no status";
  return std::string();
}

bool CanBeSentAsCents(double amount) {
  if (!std::isfinite(amount)) return false;
  const double cents = std::trunc(RoundToCents(std::fabs(amount)) * 100 + 0.5);
  return cents <= 999999999999.0;
}

// The amount as the transact charges it: the absolute amount rounded to
// cents, with the sign of the call, so that the log and the message agree.
double AmountAsCharged(double amount) {
  if (!std::isfinite(amount)) return amount;
  const double cents = RoundToCents(std::fabs(amount));
  return amount < 0 && cents != 0 ? -cents : cents;
}

bool RunPurchase(const PurchaseArguments& args, PurchaseOutputs& out,
                 const std::function<void(const PurchaseOutputs&)>& deliver) {
  // Released on return, once the file is deleted or kept.
  std::optional<OrderAttempt> attempt;
  CallResult result;
  try {
    out = PurchaseOutputs{};
    WriteModuleLog(std::string(129, '*'));
    WriteModuleLog("Starting KestraSwitch Purchase -  TillID/TranID: " +
                   args.TillID + "/" + args.TranID + ", Amount: " +
                   text::FormatAmount(AmountAsCharged(args.Amount)),
                   {args.TranID, args.OrderNumber});
    result = Transact(args, out, attempt);
  } catch (const std::exception& e) {
    result = CallResult{};
    out = PurchaseOutputs{};
    out.ResultText = "ERROR";
    out.ResponseText = std::string("Purchase failed: ") + e.what();
  } catch (...) {
    result = CallResult{};
    out = PurchaseOutputs{};
    out.ResultText = "ERROR";
    out.ResponseText = "Purchase failed";
  }
  // Also a call that a failure ended early writes its result line, so the
  // log says why no payment was made.
  try {
    // The cashier reads it: one line, no card data.
    const Identifiers ids = CallIdentifiers(args, out);
    out.ResponseText = MaskForPos(out.ResponseText, ids);
    WriteModuleLog("KestraSwitch Result -  Result/Response: " +
                   text::Trim(out.ResultText) + "/" +
                   text::Trim(out.ResponseText) +
                   ", STAN/RRN: " + text::Trim(out.STAN) + "/" +
                   text::Trim(out.RRN) + ", Amount: " + out.ApprovedAmount,
                   ids);
  } catch (...) {
  }
  try {
    if (deliver) deliver(out);
  } catch (...) {
  }
  // Last of all: a till that stops before this point finds the file on its
  // next attempt and asks for the outcome instead of charging again.
  if (result.settled && attempt) {
    try {
      attempt->Settle();
    } catch (...) {
    }
  }
  return result.approved;
}
