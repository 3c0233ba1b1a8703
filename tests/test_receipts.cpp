// Customer and merchant receipts in printer mark-up, byte for byte, with the
// regional settings pinned so that both targets print the same.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "switch/transaction_response.h"
#include "util/name_value_list.h"

namespace {

// Fixture for the receipt tests. Separators and currency symbol come from regional settings, so
// SetUp pins them before a test builds its expected text. Record() supplies the common data, and
// DataLines() cuts out the one part that the label tests compare.
class Receipts : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegionalSettings settings;
    settings.dateSeparator = "/";
    settings.timeSeparator = ":";
    settings.decimalSeparator = ".";
    settings.thousandsSeparator = ",";
    settings.currencySymbol = "R";
    platform::OverrideRegionalSettingsForTesting(&settings);
  }
  // Runs after failed tests too, so the tests that install settings of their own need no clean-up.
  void TearDown() override {
    platform::OverrideRegionalSettingsForTesting(nullptr);
  }

  // Status, response code, UTI, budget period and both additional data lists stay at their
  // defaults, so a test sees only the optional lines it asks for. The 678 milliseconds are there
  // to show that receipts print whole seconds.
  static TRetailPosTransactionResponse Record() {
    TRetailPosTransactionResponse r;
    r.transactionDateTime = {2026, 1, 2, 3, 4, 5, 678};
    r.merchantID = "M777";
    r.terminalID = "T0001";
    r.Amount = 12.5;
    return r;
  }

  // The lines of the additional data alone: the text between the response
  // code line and the total.
  static std::string DataLines(const TRetailPosTransactionResponse& r,
                               const NameValueList* translations,
                               int labelWidth) {
    const std::string s = r.BuildCustomerReceipt(translations, labelWidth);
    const std::string from = "[LF][LEFT]";
    // The receipt itself opens with "[LF][LEFT]", which is exactly 10 characters. Searching from
    // 10 skips that one and finds the one that ends the response code line. A record with its UTI
    // field set would have its "UTI: " line included in the result, so callers comparing data
    // lines leave that field empty.
    const size_t b = s.find(from, 10) + from.size();
    return s.substr(b, s.find("TOTAL: ") - b);
  }
};

}  // namespace

// Pins the whole customer copy, including the order of its optional lines: UTI, additional data,
// total, budget period. With a label width of 7, "Card:" gets two spaces, while "Reference:" is
// already 10 wide and is followed directly by its value.
TEST_F(Receipts, ApprovedCustomerCopy) {
  TRetailPosTransactionResponse r = Record();
  r.Status = "Approved";
  r.ResponseCode = "00";
  r.UTI = "0f8fad5b-d9cb-469f-a165-70867728950e";
  r.BudgetPeriod = 6;
  r.signatureRequired = true;  // never on the customer copy
  r.customerAdditionalData.Set("Card", "VISA");
  r.customerAdditionalData.Set("Reference", "ABC123");
  r.merchantAdditionalData.Set("Merchant only", "x");
  EXPECT_EQ(r.BuildCustomerReceipt(nullptr, 7),
            "[LF][LEFT]2026/01/02                    03:04:05[LF]"
            "MID: M777                   TID: T0001[LF][LF]"
            "[CENTRE]PURCHASE[LF]"
            "CUSTOMER COPY[LF]"
            "[LF]"
            "[BOLD]APPROVED[LF]"
            "[NORMAL]RESPONSE CODE: 00[LF][LEFT]"
            "UTI: 0f8fad5b-d9cb-469f-a165-70867728950e[LF]"
            "Card:  VISA[LF]"
            "Reference:ABC123[LF]"
            "TOTAL: R12.50    [LF]"
            "BUDGET PERIOD: 6[LF]"
            "[LF][CENTRE]THANK YOU[LF]PROCESSED BY KESTRA SWITCH[LF]"
            "[LEFT][LF]");
}

// Pins the whole merchant copy. It differs from the customer copy in its heading, its own data
// list, the signature block after the total and a second closing [LF]. "R1,234.50" is 9 columns
// wide, so one space pads it to 10.
TEST_F(Receipts, DeclinedMerchantCopyWithSignature) {
  TRetailPosTransactionResponse r = Record();
  r.Status = "DECLINED";
  r.declinedMessage = "Insufficient funds";
  r.ResponseCode = "51";
  r.Amount = 1234.5;
  r.signatureRequired = true;
  r.merchantAdditionalData.Set("Auth", "none");
  r.customerAdditionalData.Set("Customer only", "x");
  EXPECT_EQ(r.BuildMerchantReceipt(nullptr, 7),
            "[LF][LEFT]2026/01/02                    03:04:05[LF]"
            "MID: M777                   TID: T0001[LF][LF]"
            "[CENTRE]PURCHASE[LF]"
            "MERCHANT COPY[LF]"
            "[LF]"
            "[BOLD]DECLINED - INSUFFICIENT FUNDS[LF]"
            "[NORMAL]RESPONSE CODE: 51[LF][LEFT]"
            "Auth:  none[LF]"
            "TOTAL: R1,234.50 [LF]"
            "[LF]________________________[LF]Signature[LF]"
            "[LF][CENTRE]THANK YOU[LF]PROCESSED BY KESTRA SWITCH[LF]"
            "[LEFT][LF][LF]");
}

TEST_F(Receipts, MerchantCopyWithoutSignatureHasNoSignatureBlock) {
  TRetailPosTransactionResponse r = Record();
  r.Status = "APPROVED";
  const std::string s = r.BuildMerchantReceipt(nullptr, 7);
  EXPECT_EQ(s.find("Signature"), std::string::npos) << s;
  // The word "Signature" being absent would not reveal a leftover rule line, so this also checks
  // that the closing text follows the total directly.
  EXPECT_NE(s.find("TOTAL: R12.50    [LF][LF][CENTRE]THANK YOU"),
            std::string::npos)
      << s;
}

// The status matches "APPROVED" in any letter case but otherwise exactly: a trailing space already
// makes it a decline. Every other status in the table, "ERROR" and the empty one included, prints
// as DECLINED with the upper-cased message, and the dash stays even when the message is empty. An
// approval drops its message.
TEST_F(Receipts, StatusLine) {
  const struct {
    const char* status;
    const char* message;
    const char* line;
  } cases[] = {
      {"APPROVED", "ignored", "[BOLD]APPROVED[LF]"},
      {"aPpRoVeD", "", "[BOLD]APPROVED[LF]"},
      {"DECLINED", "Do not honour", "[BOLD]DECLINED - DO NOT HONOUR[LF]"},
      {"ERROR", "e042: card blocked",
       "[BOLD]DECLINED - E042: CARD BLOCKED[LF]"},
      {"", "", "[BOLD]DECLINED - [LF]"},
      {"APPROVED ", "", "[BOLD]DECLINED - [LF]"},
      // Only a to z change case.
      {"DECLINED", "caf\xe9 \xff", "[BOLD]DECLINED - CAF\xe9 \xff[LF]"},
  };
  for (const auto& c : cases) {
    TRetailPosTransactionResponse r = Record();
    r.Status = c.status;
    r.declinedMessage = c.message;
    // Anchored from the [LF] before the status to the [LEFT] after the response code, so extra
    // text on either line fails the match.
    const std::string expected =
        std::string("[LF]") + c.line + "[NORMAL]RESPONSE CODE: [LF][LEFT]";
    for (const std::string& s : {r.BuildCustomerReceipt(nullptr, 7),
                                 r.BuildMerchantReceipt(nullptr, 7)})
      EXPECT_NE(s.find(expected), std::string::npos)
          << "status '" << c.status << "'\n"
          << s;
  }
}

TEST_F(Receipts, UtiLineOnlyWhenThereIsOne) {
  TRetailPosTransactionResponse r = Record();
  EXPECT_EQ(r.BuildCustomerReceipt(nullptr, 7).find("UTI"), std::string::npos);
  // An empty result means the total follows the response code line with nothing between them.
  EXPECT_EQ(DataLines(r, nullptr, 7), "");
  r.UTI = "U-1";
  // The record's own UTI line has one space after the colon whatever the label width, and is never
  // split, unlike an additional data entry named "UTI".
  EXPECT_NE(r.BuildCustomerReceipt(nullptr, 7).find("[LEFT]UTI: U-1[LF]TOTAL"),
            std::string::npos);
}

// An entry's name is looked up in the translations without regard to case, and the label is the
// trimmed translation, or the name if there is none. The label and its colon are padded to the
// label width, but never cut.
TEST_F(Receipts, AdditionalDataLabels) {
  NameValueList translations;
  translations.Set("ref", "UTI");           // to "UTI": split
  translations.Set("UTI", "Unique Ref");    // from "UTI": no split
  translations.Set("auth code", " Auth ");  // trimmed for the label
  translations.Set("Spaced", " UTI ");      // not exactly "UTI"
  translations.Append("Card=");             // empty: the name stays
  const std::string uti36 = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string long45 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi";
  // A value is split over two lines only when the label before trimming is exactly "UTI"; "uti"
  // and " UTI " are not split. The first line takes 19 characters and the second up to 20,
  // indented by the label width. So the 36 characters of uti36 print as 19 and 17, and long45
  // prints 39 and loses its last 6. A short value still gets its second line, holding only the
  // indent.
  const struct {
    const char* name;
    std::string value;
    const NameValueList* translations;
    int labelWidth;
    std::string lines;
  } cases[] = {
      {"Card", "VISA", nullptr, 7, "Card:  VISA[LF]"},
      {"Reference", "ABC", nullptr, 7, "Reference:ABC[LF]"},
      {"Auth12", "X", nullptr, 7, "Auth12:X[LF]"},
      {"Card", "VISA", nullptr, 12, "Card:       VISA[LF]"},
      {"UTI", uti36, nullptr, 7,
       "UTI:   0f8fad5b-d9cb-469f-[LF]       a165-70867728950e[LF]"},
      {"UTI", "SHORT", nullptr, 7, "UTI:   SHORT[LF]       [LF]"},
      {"UTI", "0123456789012345678", nullptr, 7,
       "UTI:   0123456789012345678[LF]       [LF]"},
      {"UTI", long45, nullptr, 7,
       "UTI:   ABCDEFGHIJKLMNOPQRS[LF]       TUVWXYZ0123456789abc[LF]"},
      {"UTI", uti36, nullptr, 3,
       "UTI:0f8fad5b-d9cb-469f-[LF]   a165-70867728950e[LF]"},
      {"uti", "lower", nullptr, 7, "uti:   lower[LF]"},
      {"Ref", uti36, &translations, 7,
       "UTI:   0f8fad5b-d9cb-469f-[LF]       a165-70867728950e[LF]"},
      {"UTI", uti36, &translations, 7, "Unique Ref:" + uti36 + "[LF]"},
      {"Auth Code", "77", &translations, 7, "Auth:  77[LF]"},
      {"Spaced", "v", &translations, 7, "UTI:   v[LF]"},
      {"Card", "VISA", &translations, 7, "Card:  VISA[LF]"},
      {"Other", "v", &translations, 7, "Other: v[LF]"},
  };
  for (const auto& c : cases) {
    // A new record for each case keeps its data list down to the one entry under test.
    TRetailPosTransactionResponse r = Record();
    r.customerAdditionalData.Set(c.name, c.value);
    EXPECT_EQ(DataLines(r, c.translations, c.labelWidth), c.lines)
        << "name '" << c.name << "' value '" << c.value << "' width "
        << c.labelWidth << (c.translations ? " translated" : "");
  }
}

// "B" set before "A" shows that entries are not sorted.
TEST_F(Receipts, EntriesInListOrderFromTheCopysOwnList) {
  TRetailPosTransactionResponse r = Record();
  r.customerAdditionalData.Set("B", "2");
  r.customerAdditionalData.Set("A", "1");
  r.merchantAdditionalData.Set("M", "3");
  EXPECT_EQ(DataLines(r, nullptr, 7), "B:     2[LF]A:     1[LF]");
  const std::string m = r.BuildMerchantReceipt(nullptr, 7);
  // DataLines() reads the customer copy only, so the merchant copy is matched here from [LEFT] to
  // TOTAL, which also proves that neither customer entry got in.
  EXPECT_NE(m.find("[LEFT]M:     3[LF]TOTAL"), std::string::npos) << m;
}

// Zero and negative periods leave no trace: the total is followed by the same blank line as when
// no period is set.
TEST_F(Receipts, BudgetPeriodOnlyWhenPositive) {
  const struct {
    int period;
    const char* afterTotal;
  } cases[] = {
      {0, "[LF][LF][CENTRE]"},
      {-1, "[LF][LF][CENTRE]"},
      {1, "[LF]BUDGET PERIOD: 1[LF][LF][CENTRE]"},
      {24, "[LF]BUDGET PERIOD: 24[LF][LF][CENTRE]"},
  };
  for (const auto& c : cases) {
    TRetailPosTransactionResponse r = Record();
    r.BudgetPeriod = c.period;
    const std::string s = r.BuildMerchantReceipt(nullptr, 7);
    EXPECT_NE(s.find(std::string("TOTAL: R12.50    ") + c.afterTotal),
              std::string::npos)
        << "period " << c.period << "\n"
        << s;
  }
}

// The left column is 20 wide and the right one is 18, padded on its left. A 15-digit merchant and
// a 13-digit terminal fill them exactly, so the two run together without a space. A longer value
// pushes the line past 38 columns, and the other column keeps its own padding.
TEST_F(Receipts, TwoColumnLinesWidenButNeverCut) {
  const struct {
    const char* merchant;
    const char* terminal;
    const char* line;
  } cases[] = {
      {"", "", "MID:                             TID: "},
      {"123456789012345", "1234567890123",
       "MID: 123456789012345TID: 1234567890123"},
      {"1234567890123456", "T1", "MID: 1234567890123456           TID: T1"},
      {"M1", "12345678901234", "MID: M1             TID: 12345678901234"},
  };
  for (const auto& c : cases) {
    TRetailPosTransactionResponse r = Record();
    r.merchantID = c.merchant;
    r.terminalID = c.terminal;
    const std::string s = r.BuildCustomerReceipt(nullptr, 7);
    EXPECT_NE(s.find(std::string("03:04:05[LF]") + c.line + "[LF][LF]"),
              std::string::npos)
        << "MID '" << c.merchant << "' TID '" << c.terminal << "'\n"
        << s;
  }
}

TEST_F(Receipts, DateAndTimeUseTheRegionalSeparators) {
  platform::RegionalSettings settings;
  settings.dateSeparator = "-";
  settings.timeSeparator = ".";
  settings.currencySymbol = "R";
  platform::OverrideRegionalSettingsForTesting(&settings);
  TRetailPosTransactionResponse r = Record();
  r.transactionDateTime = {2025, 12, 31, 23, 59, 9, 0};
  // 52 characters cover the two opening marks (10), the date (10), the gap (20), the time (8) and
  // the closing [LF] (4). The second 9 must print as "09".
  EXPECT_EQ(r.BuildCustomerReceipt(nullptr, 7).substr(0, 52),
            "[LF][LEFT]2025-12-31                    23.59.09[LF]");
}

// The width of ten includes the currency symbol: "R0.00" gets five spaces. "R1,234,567.89" is 13
// wide and is printed whole, with the amount rounded to two decimals.
TEST_F(Receipts, MoneyPaddedToTenColumns) {
  const struct {
    double amount;
    const char* total;
  } cases[] = {
      {0, "TOTAL: R0.00     [LF]"},
      {7, "TOTAL: R7.00     [LF]"},
      {1234567.891, "TOTAL: R1,234,567.89[LF]"},
  };
  for (const auto& c : cases) {
    TRetailPosTransactionResponse r = Record();
    r.Amount = c.amount;
    const std::string s = r.BuildCustomerReceipt(nullptr, 7);
    EXPECT_NE(s.find(c.total), std::string::npos) << c.amount << "\n" << s;
  }
}

TEST_F(Receipts, ColumnsCountCharactersNotBytes) {
  // Each target's own text for these characters: UTF-8 on POSIX (several
  // bytes each), the ANSI code page on Windows (one byte each).
  const std::string euro = platform::Utf8ToModuleText("\xE2\x82\xAC");
  // In UTF-8 the euro sign takes three bytes and this letter two. Padding by bytes would give the
  // total two spaces instead of four, and each of the two columns one space too few.
  const std::string e = platform::Utf8ToModuleText("\xC3\xA9");
  platform::RegionalSettings settings;
  settings.currencySymbol = euro;
  platform::OverrideRegionalSettingsForTesting(&settings);
  TRetailPosTransactionResponse r = Record();
  r.merchantID = "Caf" + e;
  r.terminalID = "T" + e;
  const std::string s = r.BuildCustomerReceipt(nullptr, 7);
  EXPECT_NE(s.find("TOTAL: " + euro + "12.50    [LF]"), std::string::npos) << s;
  // 20 columns for "MID: Café", 18 for "TID: Té".
  EXPECT_NE(s.find("[LF]MID: Caf" + e + std::string(11 + 11, ' ') + "TID: T" +
                   e + "[LF]"),
            std::string::npos)
      << s;
}

// An unreadable answer leaves the record's date untouched: the receipt shows
// the zero date rather than a made-up one.
TEST_F(Receipts, UnreadableAnswerPrintsTheZeroDate) {
  // Deliberately not Record(), which would fill in a date and hide what an unread answer leaves
  // behind.
  TRetailPosTransactionResponse r;
  r.ReadResponse("", "transactResponse");
  // An empty answer must count as a decline, never as an approval; the date check below means
  // little if this does not hold.
  ASSERT_EQ(r.Status, "DECLINED");
  const std::string s = r.BuildCustomerReceipt(nullptr, 7);
  EXPECT_EQ(s.substr(0, 48),
            "[LF][LEFT]1899/12/30                    00:00:00");
}
