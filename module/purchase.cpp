#include "module/purchase.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "module/attempt_ids.h"
#include "module/options.h"
#include "module/order_attempt.h"
#include "module/recovery_file.h"
#include "module/settings.h"
#include "module/translations.h"
#include "switch/operations.h"
#include "switch/transaction_request.h"
#include "switch/transaction_response.h"
#include "transport/http_communicator.h"
#include "include/MavonKestraSwitch.h"
#include "util/text.h"
#include "xml/soap_document.h"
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

constexpr char kNotReached[] =
    "The switch was not reached and nothing was charged; a retry starts a "
    "new transaction: ";
constexpr size_t kResponseTextRoom = KESTRA_RESPONSE_TEXT_SIZE - 1;
// What a fault's text keeps at least of the ResponseText buffer.
constexpr size_t kAfterRoom = kResponseTextRoom - 32;
// Ids and faults quoted to the POS are cut to this, so that what to do
// still fits the buffer.
constexpr size_t kShownIdLength = 40;

std::string Shown(const std::string& s, size_t length = kShownIdLength) {
  return s.size() <= length ? s : s.substr(0, length - 3) + "...";
}

// Two ids name the same thing when they agree trimmed, ASCII case aside.
bool SameId(const std::string& a, const std::string& b) {
  return text::EqualsIgnoringAsciiCase(text::Trim(a), text::Trim(b));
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

// Whom one post asks about: the transaction, terminal and merchant that its
// answer must name, and the subject of a reversal that may follow.
struct Asked {
  bool enquiry;  // the stored status enquiry of an earlier attempt
  const tRetailPosTransactionRequest& asker;
  const char* element() const {
    return enquiry ? kestra::kStatusResponse : kestra::kTransactResponse;
  }
};

// The first naming field of the answer that is present and differs from the
// asker's, as "terminalId T9, not T2"; empty when none does. A transact's
// answer may carry another transactionId: that is logged, and stands.
std::string DifferingField(const TRetailPosTransactionResponse& r,
                           const Asked& asked) {
  const struct {
    const char* name;
    const std::string& answered;
    const std::string& ours;
  } fields[] = {{"transactionId", r.transactionID, asked.asker.transactionid()},
                {"terminalId", r.terminalID, asked.asker.terminalid},
                {"merchantId", r.merchantID, asked.asker.merchantID}};
  for (const auto& f : fields) {
    if (text::Trim(f.answered).empty() || SameId(f.answered, f.ours)) continue;
    const std::string line = std::string("Answer names another ") + f.name +
                             ": asked " + f.ours + ", answered " + f.answered;
    if (!asked.enquiry && &f == &fields[0]) {
      WriteModuleLog(line + "; its outcome stands", {f.ours, f.answered});
      continue;
    }
    WriteModuleLog(line + "; no outcome, the order stays open",
                   {f.ours, f.answered});
    return std::string(f.name) + " " + Shown(f.answered) + ", not " +
           Shown(f.ours);
  }
  return std::string();
}

bool ReportsTimeOut(const TRetailPosTransactionResponse& response) {
  return text::UpperAscii(response.declinedMessage).find("TIMEOUT") !=
         std::string::npos;
}

// An answer whose status was read: the outputs as the POS gets them.
Verdict TakeOutcome(const TRetailPosTransactionResponse& response, bool refund,
                    PurchaseOutputs& out) {
  out.ResultText = text::UpperAscii(response.Status);
  out.ResponseText = response.declinedMessage;
  out.ResultFields = BuildResultFields(response);
  const bool approved = out.ResultText == "APPROVED";
  if (approved) {
    out.STAN = response.STAN;
    out.RRN = response.RRN;
    out.ApprovedAmount = text::FormatAmount(response.Amount);
    out.ApprovedAmountOther = text::FormatAmount(response.amountOther);
    BuildReceipts(response, refund ? "REFUND" : nullptr, out);
    // A time-out reported with an approval does not undo the approval.
    return Verdict::kApproved;
  }
  if (out.ResultText == "DECLINED") BuildReceipts(response, "DECLINED", out);
  if (ReportsTimeOut(response)) return Verdict::kTimedOut;
  return IsFinalStatus(out.ResultText) ? Verdict::kDeclined : Verdict::kOpen;
}

// A SOAP fault. One that reports a time-out is reversed like any such
// answer. Else, to a new transact's first post it is the switch's refusal;
// to a second post it may follow a charge of the first; to an enquiry it
// says nothing of the attempt unless the installation lists its code.
Verdict JudgeFault(const TRetailPosTransactionResponse& response,
                   const Asked& asked, bool reposted, PurchaseOutputs& out) {
  out.ResultText = "ERROR";
  out.ResponseText = response.declinedMessage;
  out.ResultFields = BuildResultFields(response);
  if (ReportsTimeOut(response)) return Verdict::kTimedOut;
  if (!asked.enquiry && !reposted) return Verdict::kRefused;
  if (!asked.enquiry) {
    out.ResultFields.clear();
    out.ResponseText =
        "The switch's answer held no outcome: a fault answered the "
        "transact's second post (" +
        Shown(response.declinedMessage, 80) +
        "), so its first post may have been charged";
    return Verdict::kLost;
  }
  if (IsUnknownTransactionFault(response.faultCode))
    return Verdict::kUnknownTransaction;
  const std::string id = Shown(asked.asker.transactionid(), 64);
  const std::string before = "Fault ";
  const std::string after =
      " to the enquiry about earlier attempt " + id +
      ": outcome unknown, the order stays open. Ask the bank about that "
      "transaction; if it confirms nothing stands, go on under a new order "
      "number";
  const size_t room =
      kResponseTextRoom - before.size() - std::min(after.size(), kAfterRoom);
  out.ResponseText = before + Shown(response.declinedMessage, room) + after;
  return Verdict::kNoOutcome;
}

// Posts text (a new transact, or an earlier attempt's stored enquiry) and
// judges the answer.
Verdict PostAndJudge(THTTPCommunicator& communicator, const std::string& text,
                     const Asked& asked, bool refund, PurchaseOutputs& out) {
  out.ResultFields.clear();
  std::string answer;
  // A gateway's 502 or 504 to a transact may hide a charge: not posted twice.
  if (!communicator.PostEnvelope(text, answer, asked.enquiry)) {
    out.ResultText = "ERROR";
    if (!asked.enquiry && communicator.LastRequestUnprocessed()) {
      // Not one attempt reached the switch: nothing to reverse, and the file
      // goes, so that a retry starts a new transaction.
      out.ResponseText = kNotReached + answer;
      return Verdict::kNotReached;
    }
    out.ResponseText = answer;
    return Verdict::kLost;
  }

  TRetailPosTransactionResponse response;
  response.ReadResponse(answer, asked.element());
  const std::string unreadable = NoOutcomeReason(response, asked.element());
  if (!unreadable.empty()) {
    // Whatever the switch did is unknown: handled like a lost answer, so
    // no receipt is printed for a card that may have been charged.
    out.ResultText = "ERROR";
    out.ResponseText = unreadable;
    return Verdict::kLost;
  }
  if (response.content == AnswerContent::kFault)
    return JudgeFault(response, asked, communicator.AnsweredAttempt() > 1,
                      out);
  const std::string differing = DifferingField(response, asked);
  if (!differing.empty()) {
    // Its id may be another till's: nothing is reversed in its name.
    out.ResultText = "ERROR";
    out.ResponseText =
        "The switch answered about another " + differing +
        ": this order's outcome is unknown and it stays open; ask again, or "
        "ask the bank about transaction " +
        Shown(asked.asker.transactionid());
    return Verdict::kMismatched;
  }
  return TakeOutcome(response, refund, out);
}

// Why a reversal's answer does not confirm it; empty when it does: a 2xx
// answer whose well-formed Body holds a reversalResponse and no fault.
std::string UnconfirmedBecause(bool answered, int status,
                               const std::string& answer) {
  if (!answered) return "no answer";
  TRetailPosTransactionResponse response;
  response.ReadResponse(answer, kestra::kReversalResponse);
  if (response.content == AnswerContent::kFault)
    return "fault " + response.declinedMessage;
  if (status < 200 || status > 299) return "HTTP " + std::to_string(status);
  if (response.content != AnswerContent::kResponse)
    return NoOutcomeReason(response, kestra::kReversalResponse);
  return std::string();
}

// Reverses subject's transaction after a time-out or a lost answer, with an
// id kept unique by folder's mark. Only a confirmed reversal settles the
// attempt; the outputs stay the first answer's, told when the reversal was
// not confirmed.
Verdict Reverse(THTTPCommunicator& communicator, const std::string& folder,
                const tRetailPosTransactionRequest& subject, Verdict verdict,
                PurchaseOutputs& out) {
  std::string answer;
  const std::string id = NextReversalId(folder);
  // The traffic log shows the ids as they went out.
  communicator.readableNumbers.push_back(id);
  communicator.readableNumbers.push_back(subject.transactionid());
  const bool answered = communicator.PostEnvelope(
      BuildReversalEnvelope(subject, id), answer);
  const std::string why =
      UnconfirmedBecause(answered, communicator.LastStatus(), answer);
  if (why.empty()) {
    WriteModuleLog("Reversal confirmed: transaction " +
                       subject.transactionid() + " is settled",
                   {subject.transactionid()});
    return Verdict::kReversed;
  }
  WriteModuleLog("Reversal not confirmed (" + why + "): transaction " +
                     subject.transactionid() + " stays open",
                 {subject.transactionid()});
  // Said last, so that what tells the answer's kind still leads, and kept
  // whole within the buffer.
  const std::string said = "; the reversal was not confirmed";
  out.ResponseText =
      Shown(out.ResponseText, kResponseTextRoom - said.size()) + said;
  return verdict;
}

Verdict PostJudgeAndReverse(THTTPCommunicator& communicator,
                            const std::string& folder, const std::string& text,
                            const Asked& asked, bool refund,
                            PurchaseOutputs& out) {
  const Verdict verdict = PostAndJudge(communicator, text, asked, refund, out);
  return CallsForReversal(verdict)
             ? Reverse(communicator, folder, asked.asker, verdict, out)
             : verdict;
}

// The stored enquiry must replay exactly what was sent, so card data in
// the till's own texts cannot be masked: the call is refused instead. The
// name of the first such argument; empty when none holds any.
std::string ArgumentWithCardData(const PurchaseArguments& args) {
  for (const auto& [what, value] :
       {std::pair<const char*, const std::string*>{"TillID", &args.TillID},
        {"TranID", &args.TranID},
        {"the operator's id", &args.OperatorID},
        {"the operator's name", &args.OperatorName},
        {"the supervisor's id", &args.SupervisorID},
        {"the supervisor's name", &args.SupervisorName}})
    if (HoldsCardData(*value)) return what;
  return std::string();
}

Verdict EndCall(PurchaseOutputs& out, const std::string& why) {
  out.ResultText = "ERROR";
  out.ResponseText = why;
  return Verdict::kEndedEarly;
}

// attempt: emplaced with the order's lock and file, which the caller keeps
// until the file is deleted or kept.
Verdict Transact(const PurchaseArguments& args, PurchaseOutputs& out,
                 std::optional<OrderAttempt>& attempt) {
  // Refused before anything is stored or posted: the switch would get a
  // different amount from the one the till shows.
  if (!CanBeSentAsCents(args.Amount))
    return EndCall(out, "The amount " + text::FormatAmount(args.Amount) +
                            " cannot be sent to the switch: it must be a "
                            "finite amount of at most 12 digits of cents");
  // The order number names the recovery file: without one, every such sale
  // would share one file and be handed another's outcome.
  if (text::Trim(args.OrderNumber).empty())
    return EndCall(
        out, "An order number is needed for a purchase; nothing was posted");
  if (!SwitchAddressUsable())
    return EndCall(out, "The switch address is not usable (" +
                            Settings().addressProblem +
                            "): nothing was stored or posted");

  const std::string carded = ArgumentWithCardData(args);
  if (!carded.empty())
    return EndCall(out,
                   carded + " holds card track data; nothing was stored or "
                            "posted");

  const bool refund = args.Amount < 0;

  CallInterfaces call;
  call.request = std::make_unique<tRetailPosTransactionRequest>();
  tRetailPosTransactionRequest& request = *call.request;
  FillPurchaseRequest(args, request);

  call.communicator = std::make_unique<THTTPCommunicator>(SwitchCommunicator());
  call.communicator->readableNumbers = {args.TranID, args.OrderNumber};

  attempt.emplace(args.OrderNumber);
  // Another call for the order is out (or its lock could not be taken):
  // the file is not this call's to read, post or replace.
  if (!attempt->problem().empty()) return EndCall(out, attempt->problem());

  if (args.TranID.empty()) {
    // The clock's id, made unique among the installation's attempts.
    std::string problem;
    const std::string id = NextTransactionId(attempt->folder(), &problem);
    if (id.empty())
      return EndCall(out, "Could not make a transaction id: " + problem +
                              "; nothing was posted");
    request.set_transactionid(id);
    call.communicator->readableNumbers.push_back(id);
  }

  RecoveryCheck check = attempt->Check(request);
  // Without its recovery file a lost outcome could charge the card twice
  // on the next attempt, so nothing is posted.
  if (!check.ok) return EndCall(out, check.problem);

  if (check.pending) {
    const Verdict earlier =
        AskAboutStoredAttempt(*call.communicator, attempt->folder(),
                              check.storedText, request, refund, out);
    if (!check.stale) {
      if (earlier == Verdict::kUnknownTransaction)
        out.ResponseText =
            "The switch does not know the earlier attempt of this order (" +
            out.ResponseText +
            "); a new attempt of the order will be made from " +
            RecoveryFileStaleTime(check.storedAt);
      return earlier;
    }
    // An old attempt is charged anew only when its answer shows that
    // nothing of it stands; anything else is reported as for a fresh file.
    if (!NothingStands(earlier)) return earlier;
    out = PurchaseOutputs{};
    check = attempt->StoreNew(request);
    if (!check.ok) return EndCall(out, check.problem);
  }

  call.requestText = request.BuildTransactEnvelope();
  return PostJudgeAndReverse(*call.communicator, attempt->folder(),
                             call.requestText, Asked{false, request}, refund,
                             out);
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

Verdict AskAboutStoredAttempt(THTTPCommunicator& communicator,
                              const std::string& folder,
                              const std::string& storedEnquiry,
                              const tRetailPosTransactionRequest& callRequest,
                              bool refund, PurchaseOutputs& out) {
  // The enquiry's own asker: its answer must name that till's transaction,
  // and a reversal goes out in that till's name.
  tRetailPosTransactionRequest subject = callRequest;
  if (!ReadStatusEnvelope(storedEnquiry, subject))
    return EndCall(out,
                   "The stored status enquiry could not be read; nothing was "
                   "posted");
  return PostJudgeAndReverse(communicator, folder, storedEnquiry,
                             Asked{true, subject}, refund, out);
}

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
  Verdict verdict = Verdict::kEndedEarly;
  try {
    out = PurchaseOutputs{};
    WriteModuleLog(std::string(129, '*'));
    WriteModuleLog("Starting KestraSwitch Purchase -  TillID/TranID: " +
                   args.TillID + "/" + args.TranID + ", Amount: " +
                   text::FormatAmount(AmountAsCharged(args.Amount)),
                   {args.TranID, args.OrderNumber});
    verdict = Transact(args, out, attempt);
  } catch (const std::exception& e) {
    verdict = Verdict::kEndedEarly;
    out = PurchaseOutputs{};
    out.ResultText = "ERROR";
    out.ResponseText = std::string("Purchase failed: ") + e.what();
  } catch (...) {
    verdict = Verdict::kEndedEarly;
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
  if (SettlesOrder(verdict) && attempt) {
    try {
      attempt->Settle();
    } catch (...) {
    }
  }
  return verdict == Verdict::kApproved;
}
