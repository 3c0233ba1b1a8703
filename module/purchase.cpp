#include "module/purchase.h"

#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include "module/recovery_file.h"
#include "module/settings.h"
#include "module/translations.h"
#include "switch/operations.h"
#include "switch/transaction_request.h"
#include "switch/transaction_response.h"
#include "transport/http_communicator.h"
#include "transport/soap_document.h"
#include "transport/text.h"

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

bool Transact(const PurchaseArguments& args, PurchaseOutputs& out) {
  const ModuleSettings& settings = Settings();
  const bool refund = args.Amount < 0;
  bool approved = false;

  CallInterfaces call;
  call.request = std::make_unique<tRetailPosTransactionRequest>();
  tRetailPosTransactionRequest& request = *call.request;
  FillPurchaseRequest(args, request);

  call.communicator = std::make_unique<THTTPCommunicator>(
      "KestraSwitch", settings.serverAddress, settings.servicePath,
      settings.logFolder);
  THTTPCommunicator& communicator = *call.communicator;
  communicator.process500Result = true;

  RecoveryCheck check = CheckRecoveryFile(args.OrderNumber, request);
  if (!check.ok) {
    // Without its recovery file a lost outcome could charge the card twice
    // on the next attempt, so nothing is posted.
    out.ResultText = "ERROR";
    out.ResponseText = check.problem;
    return false;
  }
  const bool pending = check.pending;
  call.requestText =
      pending ? std::move(check.storedText) : request.BuildTransactEnvelope();

  // A reversal after a settling enquiry names the stored attempt, which may
  // carry another id than this call's request.
  auto reversalSubject = [&]() {
    tRetailPosTransactionRequest subject = request;
    if (pending) {
      std::string storedId = StoredTransactionId(call.requestText);
      if (!storedId.empty()) subject.set_transactionid(storedId);
    }
    return subject;
  };

  out.ResultFields.clear();
  call.answer.clear();
  if (communicator.PostEnvelope(call.requestText, call.answer)) {
    const std::string element =
        pending ? kestra::kStatusResponse : kestra::kTransactResponse;
    auto response = std::make_unique<TRetailPosTransactionResponse>();
    response->ReadResponse(call.answer, element);
    const bool timedOut =
        text::UpperAscii(response->declinedMessage).find("TIMEOUT") !=
        std::string::npos;
    // An answer without an outcome keeps the file like a lost one: the next
    // attempt asks for the status instead of charging the card again.
    if (!timedOut && AnswerCarriesOutcome(call.answer, element))
      DeleteRecoveryFile(args.OrderNumber);

    out.ResultText = text::UpperAscii(response->Status);
    out.ResponseText = response->declinedMessage;
    const NameValueList* translations = Translations();
    if (out.ResultText == "APPROVED") {
      out.STAN = response->STAN;
      out.RRN = response->RRN;
      out.ApprovedAmount = text::FormatAmount(response->Amount);
      out.ApprovedAmountOther = text::FormatAmount(response->amountOther);
      out.MerchantReceipt =
          response->BuildMerchantReceipt(translations, kReceiptLabelWidth);
      out.CustomerReceipt =
          response->BuildCustomerReceipt(translations, kReceiptLabelWidth);
      if (refund) {
        out.MerchantReceipt = text::ReplaceAllIgnoringCase(
            out.MerchantReceipt, "PURCHASE", "REFUND");
        out.CustomerReceipt = text::ReplaceAllIgnoringCase(
            out.CustomerReceipt, "PURCHASE", "REFUND");
      }
      approved = true;
    } else if (out.ResultText == "DECLINED") {
      out.MerchantReceipt = text::ReplaceAllIgnoringCase(
          response->BuildMerchantReceipt(translations, kReceiptLabelWidth),
          "PURCHASE", "DECLINED");
      out.CustomerReceipt = text::ReplaceAllIgnoringCase(
          response->BuildCustomerReceipt(translations, kReceiptLabelWidth),
          "PURCHASE", "DECLINED");
    }
    if (timedOut) PostReversal(communicator, reversalSubject());
    out.ResultFields = BuildResultFields(*response);
  } else {
    out.ResultText = "ERROR";
    out.ResponseText = call.answer;
    PostReversal(communicator, reversalSubject());
  }
  return approved;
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
  return "RRN=" + r.RRN + "\r\nSTAN=" + r.STAN + "\r\nUTI=" + r.UTI +
         "\r\nBATCH=" + r.BatchNumber + "\r\nAUTH=" + r.authorisationCode +
         "\r\nTSN=" + r.transactionsequenceNr + "\r\nENTRY=" + r.usedEntryMode +
         "\r\nPAN=" + r.PAN + "\r\nRESPONSECODE=" + r.ResponseCode;
}

bool AnswerCarriesOutcome(const std::string& answer,
                          const std::string& responseElementName) {
  TSoapNativeXMl document;
  document.LoadFromText(answer);
  SoapNode root = document.RootElement();
  if (!root || root.Name() == "error") return false;
  SoapNode body = root.FindDescendant("/Envelope/Body");
  if (!body) return false;
  if (body.FindDescendant("Fault")) return true;
  return static_cast<bool>(
      root.FindDescendant(body.PathFromRoot() + "/" + responseElementName));
}

std::string StoredTransactionId(const std::string& statusEnvelope) {
  TSoapNativeXMl document;
  document.LoadFromText(statusEnvelope);
  SoapNode root = document.RootElement();
  if (!root) return std::string();
  SoapNode id =
      root.FindDescendant("/Envelope/Body/getTransactionStatus/transactionId");
  return id ? id.TextValue() : std::string();
}

bool RunPurchase(const PurchaseArguments& args, PurchaseOutputs& out) {
  bool approved = false;
  try {
    out = PurchaseOutputs{};
    WriteModuleLog(std::string(129, '*'));
    WriteModuleLog(
        "Starting KestraSwitch Purchase -  TillID/TranID: " + args.TillID +
        "/" + args.TranID + ", Amount: " + text::FormatAmount(args.Amount));
    approved = Transact(args, out);
  } catch (const std::exception& e) {
    approved = false;
    out = PurchaseOutputs{};
    out.ResultText = "ERROR";
    out.ResponseText = std::string("Purchase failed: ") + e.what();
  } catch (...) {
    approved = false;
    out = PurchaseOutputs{};
    out.ResultText = "ERROR";
    out.ResponseText = "Purchase failed";
  }
  // Also a call that a failure ended early writes its result line, so the
  // log says why no payment was made.
  try {
    WriteModuleLog("KestraSwitch Result -  Result/Response: " +
                   text::Trim(out.ResultText) + "/" +
                   text::Trim(out.ResponseText) +
                   ", STAN/RRN: " + text::Trim(out.STAN) + "/" +
                   text::Trim(out.RRN) + ", Amount: " + out.ApprovedAmount);
  } catch (...) {
  }
  return approved;
}
