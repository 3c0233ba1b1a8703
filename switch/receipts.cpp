#include <string>

#include "platform/platform.h"
#include "switch/transaction_response.h"
#include "transport/text.h"

namespace {

using text::Pad;
using text::PadLeft;
using text::PadRight;

// Left text in 20 columns, right text in 18; longer texts widen, never cut.
std::string TwoColumns(const std::string& left, const std::string& right) {
  return PadRight(left, 20) + PadLeft(right, 18);
}

std::string DateText(const platform::LocalTime& t) {
  const std::string sep = platform::DateSeparator();
  return Pad(t.year, 4) + sep + Pad(t.month, 2) + sep + Pad(t.day, 2);
}

std::string TimeText(const platform::LocalTime& t) {
  const std::string sep = platform::TimeSeparator();
  return Pad(t.hour, 2) + sep + Pad(t.minute, 2) + sep + Pad(t.second, 2);
}

std::string AdditionalDataLines(const NameValueList& entries,
                                const NameValueList* translations,
                                int labelWidth) {
  const size_t width = labelWidth > 0 ? static_cast<size_t>(labelWidth) : 0;
  std::string s;
  for (int i = 0; i < entries.Count(); ++i) {
    const std::string name = entries.NameAt(i);
    const std::string value = entries.ValueAt(i);
    std::string label = translations ? translations->ValueOf(name) : "";
    if (label.empty()) label = name;
    s += PadRight(text::Trim(label) + ":", width);
    // A UTI is too long for one receipt line.
    if (label == "UTI") {
      s += value.substr(0, 19) + "[LF]" + std::string(width, ' ');
      if (value.size() > 19) s += value.substr(19, 20);
      s += "[LF]";
    } else {
      s += value + "[LF]";
    }
  }
  return s;
}

enum class Copy { kCustomer, kMerchant };

std::string BuildReceipt(const TRetailPosTransactionResponse& r, Copy copy,
                         const NameValueList* translations, int labelWidth) {
  const bool merchant = copy == Copy::kMerchant;
  std::string s = "[LF][LEFT]";
  s += TwoColumns(DateText(r.transactionDateTime),
                  TimeText(r.transactionDateTime)) +
       "[LF]";
  s += TwoColumns("MID: " + r.merchantID, "TID: " + r.terminalID) + "[LF][LF]";
  s += "[CENTRE]PURCHASE[LF]";
  s += merchant ? "MERCHANT COPY[LF]" : "CUSTOMER COPY[LF]";
  s += "[LF]";
  if (text::UpperAscii(r.Status) == "APPROVED")
    s += "[BOLD]APPROVED[LF]";
  else
    s += "[BOLD]DECLINED - " + text::UpperAscii(r.declinedMessage) + "[LF]";
  s += "[NORMAL]RESPONSE CODE: " + r.ResponseCode + "[LF][LEFT]";
  if (!r.UTI.empty()) s += "UTI: " + r.UTI + "[LF]";
  s += AdditionalDataLines(
      merchant ? r.merchantAdditionalData : r.customerAdditionalData,
      translations, labelWidth);
  s += "TOTAL: " + PadRight(platform::FormatMoney(r.Amount), 10) + "[LF]";
  if (r.BudgetPeriod > 0)
    s += "BUDGET PERIOD: " + std::to_string(r.BudgetPeriod) + "[LF]";
  if (merchant && r.signatureRequired)
    s += "[LF]" + std::string(24, '_') + "[LF]Signature[LF]";
  s += "[LF][CENTRE]THANK YOU[LF]PROCESSED BY KESTRA SWITCH[LF]";
  s += merchant ? "[LEFT][LF][LF]" : "[LEFT][LF]";
  return s;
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
