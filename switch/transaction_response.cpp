/*
 * Reads the switch's answer into the response record. ReadResponse loads the text as a document
 * and first settles the special cases: no XML, an error root, no Body, a fault. Otherwise it
 * gathers the field texts in an array indexed by Field, TakeFields converts and masks them, and
 * two EntryReaders fill the additional-data lists. The response code comes last, because it
 * depends on both lists and on the Status set before. A field that cannot be converted becomes
 * zero, false or the present time and does not stop the reading.
 */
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
#include "util/text.h"
#include "xml/soap_document.h"
#include "xml/traffic_mask.h"

namespace {

// Optional sign, then decimal digits only; false for anything else.
bool ReadInteger(std::string_view s, std::int64_t* out) {
  size_t start = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Refuses empty text and a bare sign, which also makes reading s[0] further down valid.
  if (start == s.size()) return false;
  std::uint64_t magnitude = 0;
  const char* first = s.data() + start;
  const char* last = s.data() + s.size();
  // The digits are read unsigned, so a second sign as in "+-5" is refused, and a number too large
  // for 64 bits reports an error.
  auto [end, ec] = std::from_chars(first, last, magnitude);
  if (ec != std::errc() || end != last) return false;
  const bool negative = s[0] == '-';
  // The negative range reaches one further than the positive one: -9223372036854775808 is
  // accepted, the same digits without the sign are not.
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
  // "1234" gives 12.34; empty or unreadable text gives 0.
  std::int64_t cents = 0;
  return ReadInteger(s, &cents) ? static_cast<double>(cents) / 100 : 0;
}

std::int32_t Int32Text(std::string_view s) {
  std::int64_t v = 0;
  // A number outside 32 bits counts as unreadable and gives 0, where a plain cast would yield some
  // unrelated value.
  if (!ReadInteger(s, &v) || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return 0;
  return static_cast<std::int32_t>(v);
}

// Does not check the length: pos + count must lie within s, which ReadDateTime ensures by testing
// the size first. On failure *out is left alone.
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
  // Filled aside and copied at the end, so a text that fails halfway leaves *out unchanged. A date
  // without a time keeps the clock fields a new LocalTime has.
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
    // Second 60 is refused, so a leap second does not count as a clock time.
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
  }
  *out = t;
  return true;
}

// Text at a path below Body, empty when the element is absent.
std::string BodyFieldText(const SoapNode& root, const std::string& bodyPath,
                          const std::string& relativePath) {
  const SoapNode node = root.FindDescendant(bodyPath + "/" + relativePath);
  return node ? node.TextValue() : std::string();
}

// The values index both kNames and the array of texts, so a new field needs its name at the same
// position in kNames. kFieldCount must stay last, as it gives the size of both.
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

// Tells whether a repeated status element contradicts the first one. "APPROVED" followed by
// "Approved" is no difference; "APPROVED" followed by "DECLINED" is.
bool StatusesDiffer(const SoapNode& response, std::string_view first) {
  for (SoapNode c = response.FirstChildElement(); c; c = c.NextSiblingElement())
    if (text::EqualsIgnoringAsciiCase(c.Name(), kNames[kStatus]) &&
        !text::EqualsIgnoringAsciiCase(c.TextValue(), first))
      return true;
  return false;
}

// Merchant and terminal ids already head the receipt; the response code has
// a field of its own, and the customer list's entry wins.
struct EntryReader {
  explicit EntryReader(NameValueList* to) : list(to) {}
  // Points into the record being filled and is not owned; entries land there as they are read.
  NameValueList* list;
  bool sawResponseCode = false;
  std::string responseCode;

  // Every child element of list: its "name" attribute and its text.
  void TakeAll(const SoapNode& entries) {
    for (SoapNode e = entries.FirstChildElement(); e;
         e = e.NextSiblingElement())
      Take(e.AttributeText("name"), e.TextValue());
  }

  void Take(std::string_view name, std::string_view value) {
    if (name == "Merchant ID" || name == "Terminal ID") return;
    if (name == "Response Code") {
      // The flag is kept apart from the text because an entry may be present but empty, and
      // TakeResponseCode still prefers it. If the entry is repeated, the last one counts.
      sawResponseCode = true;
      responseCode.assign(value);
    } else {
      list->Set(name, value);
    }
  }
};

// The fields' texts into the record.
void TakeFields(TRetailPosTransactionResponse& r, const std::string* t) {
  // t must hold kFieldCount texts. The two additional-data positions are not used here, since
  // EntryReader handles those elements.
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
  // No card data in any field that reaches a buffer or a receipt.
  for (std::string* f : {&r.transactionID, &r.merchantID, &r.terminalID, &r.RRN,
                         &r.STAN, &r.UTI})
    *f = MaskOutputValue(*f);
  // The PAN has a masking function of its own; the fields in the loop above go through
  // MaskOutputValue instead.
  r.PAN = MaskPan(r.PAN);
  r.authorisationCode.assign(t[kAuthorisationCode]);
  r.BatchNumber.assign(t[kBatchNumber]);
  r.transactionsequenceNr.assign(t[kSequenceNumber]);
  r.authorisationCode = MaskOutputValue(r.authorisationCode);
  r.BatchNumber = MaskOutputValue(r.BatchNumber);
  r.transactionsequenceNr = MaskOutputValue(r.transactionsequenceNr);
  r.Status.assign(t[kStatus]);
  r.declinedMessage.assign(t[kDeclinedMessage]);
  // Exactly "true" in small letters; other text, or an absent element, means no signature line on
  // the merchant receipt.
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
  // Needs Status from TakeFields and compares it with exact case. The default applies when no list
  // named a code, and also when the code found was empty.
  if (r.ResponseCode.empty() && r.Status == "APPROVED") r.ResponseCode = "00";
  r.ResponseCode = MaskOutputValue(r.ResponseCode);
}

}  // namespace

// "2024-03-05T14:07:09.123+02:00" is cut to "2024-03-05T14:07:09", its T becomes a blank and
// ReadDateTime accepts it. The zone is dropped, not converted, so the clock time stays as the
// switch wrote it.
platform::LocalTime ParseSwitchDateTime(std::string_view text) {
  // The first 19 characters leave out fractions of a second and the zone.
  char s[19];
  const size_t n = std::min<size_t>(text.size(), sizeof s);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(s, text.data(), n);
  if (char* t = static_cast<char*>(std::memchr(s, 'T', n))) *t = ' ';
  platform::LocalTime result;
  if (ReadDateTime(std::string_view(s, n), &result)) return result;
  // Absent or unreadable text, for instance a time without seconds, yields the present local time,
  // so the receipt still has a date to print.
  return platform::Now();
}

void TRetailPosTransactionResponse::ReadResponse(
    const std::string& answerText, const std::string& responseElementName) {
  // Standard and other exceptions alike end as a declined answer with a message, so the caller has
  // no exception to handle.
  try {
    TSoapNativeXMl doc;
    doc.LoadFromText(answerText);
    const SoapNode root = doc.RootElement();
    if (!root) {
      content = AnswerContent::kNoXml;
      Status = "DECLINED";
      declinedMessage =
          "The answer holds no XML element (" + doc.Problem() + ")";
      return;
    }
    // What a cut answer still holds is read as usual; content says it is cut.
    const bool whole = doc.WellFormed();
    // Replaces the kind by kNotWellFormed for a cut answer, while the fields are still filled from
    // what was found.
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
    const SoapNode body = root.FindDescendant("/Envelope/Body");
    if (!body) {
      // Status and message are not touched on this path, so content alone tells the caller what
      // happened.
      content = found(AnswerContent::kNoBody);
      return;
    }
    const std::string bodyPath = body.PathFromRoot();
    // Tested before the response element is looked for, so an answer with a fault is an error
    // whatever else its Body holds.
    if (body.FindDescendant("Fault")) {
      content = found(AnswerContent::kFault);
      Status = "ERROR";
      faultCode = BodyFieldText(root, bodyPath, "fault/detail/error/code");
      declinedMessage =
          faultCode + ": " + BodyFieldText(root, bodyPath, "fault/faultstring");
      return;
    }
    const SoapNode response =
        root.FindDescendant(bodyPath + "/" + responseElementName);
    content =
        found(response ? AnswerContent::kResponse : AnswerContent::kNoResponse);
    std::string texts[kFieldCount];
    for (int i = 0; i < kFieldCount; ++i)
      texts[i] = BodyFieldText(
          root, bodyPath, responseElementName + "/" + std::string(kNames[i]));
    TakeFields(*this, texts);
    // Has to follow the gathering of the texts, since the first status is what the others are
    // compared with.
    statusesDiffer = StatusesDiffer(response, texts[kStatus]);

    EntryReader merchant(&merchantAdditionalData),
        customer(&customerAdditionalData);
    const std::string lists = "/Envelope/Body/" + responseElementName + "/";
    merchant.TakeAll(
        root.FindDescendant(lists + std::string(kNames[kMerchantData])));
    customer.TakeAll(
        root.FindDescendant(lists + std::string(kNames[kCustomerData])));
    // Both lists must have been read by now, because the customer's code takes precedence over the
    // merchant's.
    TakeResponseCode(*this, merchant, customer);
  } catch (const std::exception& e) {
    // Replaces a kind set earlier in the try block; fields and list entries taken before the
    // exception remain in the record.
    content = AnswerContent::kNoXml;
    Status = "DECLINED";
    declinedMessage = e.what();
  } catch (...) {
    content = AnswerContent::kNoXml;
    Status = "DECLINED";
    declinedMessage = "The answer could not be read";
  }
}
