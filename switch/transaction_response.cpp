#include "switch/transaction_response.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <vector>

#include "util/day_count.h"
#include "xml/soap_document.h"
#include "util/text.h"

namespace {

// Optional sign, then decimal digits only; false for anything else.
bool ReadInteger(std::string_view s, std::int64_t* out) {
  size_t start = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (start == s.size()) return false;
  std::uint64_t magnitude = 0;
  const char* first = s.data() + start;
  const char* last = s.data() + s.size();
  auto [end, ec] = std::from_chars(first, last, magnitude);
  if (ec != std::errc() || end != last) return false;
  const bool negative = s[0] == '-';
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) +
      (negative ? 1 : 0);
  if (magnitude > limit) return false;
  *out = negative ? static_cast<std::int64_t>(0 - magnitude)
                  : static_cast<std::int64_t>(magnitude);
  return true;
}

// Whole cents in the answer, major units in the record.
double CentsText(std::string_view s) {
  std::int64_t cents = 0;
  return ReadInteger(s, &cents) ? static_cast<double>(cents) / 100 : 0;
}

std::int32_t Int32Text(std::string_view s) {
  std::int64_t v = 0;
  if (!ReadInteger(s, &v) || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return 0;
  return static_cast<std::int32_t>(v);
}

bool ReadDigits(std::string_view s, size_t pos, size_t count, int* out) {
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS", a real calendar date and clock time.
bool ReadDateTime(std::string_view s, platform::LocalTime* out) {
  if (s.size() != 10 && s.size() != 19) return false;
  platform::LocalTime t;
  if (!ReadDigits(s, 0, 4, &t.year) || s[4] != '-' ||
      !ReadDigits(s, 5, 2, &t.month) || s[7] != '-' ||
      !ReadDigits(s, 8, 2, &t.day))
    return false;
  if (t.year < 1 || !IsCalendarDate(t.year, t.month, t.day)) return false;
  if (s.size() == 19) {
    if (s[10] != ' ' || !ReadDigits(s, 11, 2, &t.hour) || s[13] != ':' ||
        !ReadDigits(s, 14, 2, &t.minute) || s[16] != ':' ||
        !ReadDigits(s, 17, 2, &t.second))
      return false;
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
  }
  *out = t;
  return true;
}

class AnswerReader {
 public:
  AnswerReader(const SoapNode& root, const SoapNode& body)
      : root_(root), bodyPath_(body.PathFromRoot()) {}

  // Text at a path below Body, empty when the element is absent.
  std::string BodyFieldText(const std::string& relativePath) const {
    SoapNode node = root_.FindDescendant(bodyPath_ + "/" + relativePath);
    return node ? node.TextValue() : std::string();
  }

 private:
  SoapNode root_;
  std::string bodyPath_;
};

enum Field {
  kTransactionId,
  kMerchantId,
  kTerminalId,
  kRrn,
  kDateTime,
  kStan,
  kUti,
  kAmount,
  kAmountOther,
  kPan,
  kAuthorisationCode,
  kBatchNumber,
  kSequenceNumber,
  kStatus,
  kDeclinedMessage,
  kSignatureRequired,
  kBudgetPeriod,
  kMerchantData,
  kCustomerData,
  kFieldCount
};
constexpr std::string_view kNames[kFieldCount] = {"transactionId",
                                                  "merchantId",
                                                  "terminalId",
                                                  "retrievalReferenceNumber",
                                                  "transactionDateTime",
                                                  "systemTraceAuditNumber",
                                                  "UTI",
                                                  "amount",
                                                  "amountother",
                                                  "pan",
                                                  "authorisationCode",
                                                  "batchNumber",
                                                  "transactionSequenceNumber",
                                                  "status",
                                                  "declinedMessage",
                                                  "signatureRequired",
                                                  "budgetPeriod",
                                                  "merchantAdditionalData",
                                                  "customerAdditionalData"};

bool StatusesDiffer(const SoapNode& response, std::string_view first) {
  int count = 0;
  response.ChildElement(kNames[kStatus], &count);
  if (count < 2) return false;
  std::string scratch;
  for (SoapNode c = response.FirstChildElement(); c; c = c.NextSiblingElement())
    if (text::EqualsIgnoringAsciiCase(c.Name(), kNames[kStatus]) &&
        !text::EqualsIgnoringAsciiCase(c.TextView(&scratch), first))
      return true;
  return false;
}

// Merchant and terminal ids already head the receipt; the response code has
// a field of its own, and the customer list's entry wins.
struct EntryReader {
  explicit EntryReader(NameValueList* to) : list(to) {}
  NameValueList* list;
  bool sawResponseCode = false;
  std::string responseCode;

  void Take(std::string_view name, std::string_view value) {
    if (name == "Merchant ID" || name == "Terminal ID") return;
    if (name == "Response Code") {
      sawResponseCode = true;
      responseCode.assign(value);
    } else {
      list->Set(name, value);
    }
  }
};

// The fields' texts into the record.
void TakeFields(TRetailPosTransactionResponse& r, const std::string_view* t) {
  r.transactionID.assign(t[kTransactionId]);
  r.merchantID.assign(t[kMerchantId]);
  r.terminalID.assign(t[kTerminalId]);
  r.RRN.assign(t[kRrn]);
  r.transactionDateTime = ParseSwitchDateTime(t[kDateTime]);
  r.STAN.assign(t[kStan]);
  r.UTI.assign(t[kUti]);
  r.Amount = CentsText(t[kAmount]);
  r.amountOther = CentsText(t[kAmountOther]);
  r.PAN.assign(t[kPan]);
  r.authorisationCode.assign(t[kAuthorisationCode]);
  r.BatchNumber.assign(t[kBatchNumber]);
  r.transactionsequenceNr.assign(t[kSequenceNumber]);
  r.Status.assign(t[kStatus]);
  r.declinedMessage.assign(t[kDeclinedMessage]);
  r.signatureRequired = t[kSignatureRequired] == "true";
  r.BudgetPeriod = Int32Text(t[kBudgetPeriod]);
}

void TakeResponseCode(TRetailPosTransactionResponse& r,
                      const EntryReader& merchant,
                      const EntryReader& customer) {
  if (customer.sawResponseCode)
    r.ResponseCode = customer.responseCode;
  else if (merchant.sawResponseCode)
    r.ResponseCode = merchant.responseCode;
  if (r.ResponseCode.empty() && r.Status == "APPROVED") r.ResponseCode = "00";
}

}  // namespace

platform::LocalTime ParseSwitchDateTime(std::string_view text) {
  // The first 19 characters leave out fractions of a second and the zone.
  char s[19];
  const size_t n = std::min<size_t>(text.size(), sizeof s);
  if (n > 0) std::memcpy(s, text.data(), n);
  if (char* t = static_cast<char*>(std::memchr(s, 'T', n))) *t = ' ';
  platform::LocalTime result;
  if (ReadDateTime(std::string_view(s, n), &result)) return result;
  return platform::Now();
}

void TRetailPosTransactionResponse::ReadResponse(
    const std::string& answerText, const std::string& responseElementName) {
  try {
    TSoapNativeXMl doc;
    doc.LoadFromText(answerText);
    SoapNode root = doc.RootElement();
    if (!root) {
      content = AnswerContent::kNoXml;
      Status = "DECLINED";
      declinedMessage = "The answer holds no XML element";
      return;
    }
    // What a cut answer still holds is read as usual; content says it is cut.
    const bool whole = doc.WellFormed();
    auto found = [whole](AnswerContent kind) {
      return whole ? kind : AnswerContent::kNotWellFormed;
    };
    // The communicator's own error texts have this root.
    if (root.Name() == "error") {
      content = found(AnswerContent::kErrorText);
      Status = "DECLINED";
      declinedMessage = "Invalid Response from Server";
      return;
    }
    // "/Envelope/Body" without a path search: an attribute of that name
    // first, else the first such child.
    SoapNode body = text::EqualsIgnoringAsciiCase(root.Name(), "Envelope")
                        ? root.Step("Body")
                        : SoapNode();
    if (!body) {
      content = found(AnswerContent::kNoBody);
      return;
    }
    if (doc.MayHoldFault() && body.FindDescendant("Fault")) {
      const AnswerReader answer(root, body);
      content = found(AnswerContent::kFault);
      Status = "ERROR";
      faultCode = answer.BodyFieldText("fault/detail/error/code");
      declinedMessage =
          faultCode + ": " + answer.BodyFieldText("fault/faultstring");
      return;
    }

    // The usual answer has one Body and one response element in it: its
    // fields are then its children, found in one pass each. Anything else is
    // read by paths from the root, which find the first match in document
    // order across every Body and response element.
    int bodies = 0, responses = 0;
    root.ChildElement("Body", &bodies);
    const SoapNode response =
        bodies == 1 ? body.ChildElement(responseElementName, &responses)
                    : SoapNode();
    const bool single = bodies == 1 && responses == 1;
    content = found((single || root.FindDescendant(body.PathFromRoot() + "/" +
                                                   responseElementName))
                        ? AnswerContent::kResponse
                        : AnswerContent::kNoResponse);
    SoapNode nodes[kFieldCount];
    if (single) {
      response.StepAll(kNames, kFieldCount, nodes);
    } else {
      const std::string prefix =
          body.PathFromRoot() + "/" + responseElementName + "/";
      for (int i = 0; i < kFieldCount; ++i)
        nodes[i] = root.FindDescendant(prefix + std::string(kNames[i]));
    }
    std::string scratch[kFieldCount];
    std::string_view texts[kFieldCount];
    for (int i = 0; i < kFieldCount; ++i)
      if (nodes[i]) texts[i] = nodes[i].TextView(&scratch[i]);
    TakeFields(*this, texts);
    statusesDiffer =
        StatusesDiffer(single ? response
                              : root.FindDescendant(body.PathFromRoot() + "/" +
                                                    responseElementName),
                       texts[kStatus]);

    EntryReader merchant(&merchantAdditionalData),
        customer(&customerAdditionalData);
    for (Field f : {kMerchantData, kCustomerData}) {
      EntryReader& to = f == kMerchantData ? merchant : customer;
      // Room made at once, but not for more entries than a large answer
      // holds: entries without a value add no line.
      to.list->Reserve(std::min(nodes[f].ChildElementCount(), 1 << 16));
      nodes[f].VisitChildElements(
          "name",
          [](void* context, std::string_view name, std::string_view value) {
            static_cast<EntryReader*>(context)->Take(name, value);
          },
          &to);
    }
    TakeResponseCode(*this, merchant, customer);
  } catch (const std::exception& e) {
    content = AnswerContent::kNoXml;
    Status = "DECLINED";
    declinedMessage = e.what();
  } catch (...) {
    content = AnswerContent::kNoXml;
    Status = "DECLINED";
    declinedMessage = "The answer could not be read";
  }
}
