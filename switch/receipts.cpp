/*
 * Builds the customer's and the merchant's receipt as one line of mark-up text, with tags such as
 * [LF] standing for line breaks. Both public methods hand the record to BuildReceipt with a Copy
 * value, which picks the additional-data list, the heading, the signature line and the closing
 * feed. The text grows from top to bottom in one string and goes through MaskReceipt as the last
 * step. The record is only read, so its fields and lists must be filled before a receipt is asked
 * for.
 */
#include <string>

#include "platform/platform.h"
#include "switch/transaction_response.h"
#include "util/text.h"
#include "xml/traffic_mask.h"

namespace {

using text::AppendPadLeft;
using text::AppendPadRight;

// Left text in 20 columns, right text in 18; longer texts widen, never cut.
void AppendTwoColumns(std::string& s, const std::string& left,
                      const std::string& right) {
  AppendPadRight(s, left, 20);
  AppendPadLeft(s, right, 18);
}

void AppendAdditionalDataLines(std::string& s, const NameValueList& entries,
                               const NameValueList* translations,
                               int labelWidth) {
  // A zero or negative labelWidth means no padding; cast as it is, a negative one would become a
  // huge size.
  const size_t width = labelWidth > 0 ? static_cast<size_t>(labelWidth) : 0;
  for (int i = 0; i < entries.Count(); ++i) {
    const std::string name = entries.NameAt(i);
    const std::string value = entries.ValueAt(i);
    std::string label = translations ? translations->ValueOf(name) : "";
    // Without a translation table, or with an empty translation, the entry's own name is the
    // label.
    if (label.empty()) label = name;
    AppendPadRight(s, text::Trim(label) + ":", width);
    // A UTI is too long for one receipt line.
    if (label == "UTI") {
      // A value of 36 characters gives 19 on the first line and 17 on the second, indented by the
      // label width. The second line is written for a short value too, then blank, and characters
      // after the 39th are not printed.
      s.append(value, 0, 19);
      s += "[LF]";
      s.append(width, ' ');
      if (value.size() > 19) s.append(value, 19, 20);
      s += "[LF]";
    } else {
      s += value;
      s += "[LF]";
    }
  }
}

enum class Copy { kCustomer, kMerchant };

std::string BuildReceipt(const TRetailPosTransactionResponse& r, Copy copy,
                         const NameValueList* translations, int labelWidth) {
  const bool merchant = copy == Copy::kMerchant;
  const platform::LocalTime& t = r.transactionDateTime;
  std::string dateSeparator, timeSeparator;
  platform::DateAndTimeSeparators(&dateSeparator, &timeSeparator);
  using text::Pad;
  const std::string date = Pad(t.year, 4) + dateSeparator + Pad(t.month, 2) +
                           dateSeparator + Pad(t.day, 2);
  const std::string time = Pad(t.hour, 2) + timeSeparator + Pad(t.minute, 2) +
                           timeSeparator + Pad(t.second, 2);

  // Room for a receipt with a few lines of additional data, so that it is
  // built without growing its string.
  std::string s;
  s.reserve(1024);
  s += "[LF][LEFT]";
  AppendTwoColumns(s, date, time);
  s += "[LF]";
  AppendTwoColumns(s, "MID: " + r.merchantID, "TID: " + r.terminalID);
  s += "[LF][LF][CENTRE]PURCHASE[LF]";
  s += merchant ? "MERCHANT COPY[LF]" : "CUSTOMER COPY[LF]";
  s += "[LF]";
  // Case does not matter here, but every other status, an empty one or ERROR included, prints as
  // declined with its message.
  if (text::UpperAscii(r.Status) == "APPROVED") {
    s += "[BOLD]APPROVED[LF]";
  } else {
    s += "[BOLD]DECLINED - ";
    s += text::UpperAscii(r.declinedMessage);
    s += "[LF]";
  }
  s += "[NORMAL]RESPONSE CODE: ";
  s += r.ResponseCode;
  s += "[LF][LEFT]";
  if (!r.UTI.empty()) {
    s += "UTI: ";
    s += r.UTI;
    s += "[LF]";
  }
  AppendAdditionalDataLines(
      s, merchant ? r.merchantAdditionalData : r.customerAdditionalData,
      translations, labelWidth);
  s += "TOTAL: ";
  AppendPadRight(s, platform::FormatMoney(r.Amount), 10);
  s += "[LF]";
  // Zero also stands for a budget period that was absent or unreadable in the answer, so the line
  // is left out.
  if (r.BudgetPeriod > 0) {
    s += "BUDGET PERIOD: ";
    s += std::to_string(r.BudgetPeriod);
    s += "[LF]";
  }
  if (merchant && r.signatureRequired) {
    s += "[LF]";
    s.append(24, '_');
    s += "[LF]Signature[LF]";
  }
  s += "[LF][CENTRE]THANK YOU[LF]PROCESSED BY KESTRA SWITCH[LF]";
  s += merchant ? "[LEFT][LF][LF]" : "[LEFT][LF]";
  // Whatever the answer put on it: no track, no whole card number, no raw
  // line break (the mark-up is one line).
  return MaskReceipt(
      s, {r.UTI, r.RRN, r.STAN, r.TSN, r.transactionID, r.transactionsequenceNr,
          r.BatchNumber, r.authorisationCode, r.merchantID, r.terminalID,
          r.ResponseCode});
}

}  // namespace

std::string TRetailPosTransactionResponse::BuildCustomerReceipt(
    const NameValueList* translations, int labelWidth) const {
  return BuildReceipt(*this, Copy::kCustomer, translations, labelWidth);
}

std::string TRetailPosTransactionResponse::BuildMerchantReceipt(
    const NameValueList* translations, int labelWidth) const {
  return BuildReceipt(*this, Copy::kMerchant, translations, labelWidth);
}
