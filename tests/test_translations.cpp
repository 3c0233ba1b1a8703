/*
 * Checks the translation table at two levels. The first group calls the table functions directly
 * and compares the stored lines, the lookups and the life of the table. The second group goes
 * through the loaded module, where a translation shows only as a changed label on a receipt: it
 * initialises the module against the switch double, runs a purchase and searches the merchant
 * receipt for the old and the new label. Both groups work on a table that outlasts a single call,
 * so their fixtures empty it between tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "module/translations.h"
#include "tests/support/module_library.h"
#include "tests/support/switch_double.h"

namespace {

// Every case starts and ends without a table.
class TranslationTable : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseTranslations(); }
  void TearDown() override { ReleaseTranslations(); }
  // Copies the table in stored order. A missing table and an empty one both give an empty vector,
  // so a test that must tell them apart asks Translations() itself.
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    if (const NameValueList* t = ::Translations())
      for (int i = 0; i < t->Count(); ++i) lines.push_back(t->Line(i));
    return lines;
  }
};

using Adds = std::vector<std::pair<std::string, std::string>>;

TEST_F(TranslationTable, AddingBuildsTheTableInOrder) {
  struct Case {
    const char* what;
    Adds adds;
    std::vector<std::string> lines;
  } cases[] = {
      {"appended in order",
       {{"Card Type", "Kaart"}, {"Auth Code", "Magtiging"}},
       {"Card Type=Kaart", "Auth Code=Magtiging"}},
      {"other case replaces in place, taking the new spelling",
       {{"Card Type", "Kaart"}, {"Auth Code", "M"}, {"CARD type", "Tipe"}},
       {"CARD type=Tipe", "Auth Code=M"}},
      {"empty translation removes the line",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"B", ""}},
       {"a=1", "c=3"}},
      {"removed name comes back at the end",
       {{"a", "1"}, {"b", "2"}, {"a", ""}, {"a", "again"}},
       {"b=2", "a=again"}},
      {"empty translation of an absent name changes nothing",
       {{"a", "1"}, {"x", ""}},
       {"a=1"}},
      {"a name holding = is appended again each time",
       {{"a=b", "x"}, {"a=b", "x"}, {"a=b", "y"}},
       {"a=b=x", "a=b=x", "a=b=y"}},
      {"an empty name is a line starting with =, replaced like any other",
       {{"", "first"}, {"", "second"}},
       {"=second"}},
      {"a translation holding = is stored whole",
       {{"k", "x=y=z"}},
       {"k=x=y=z"}},
  };
  for (const Case& c : cases) {
    // The fixture releases the table only around the whole test, so without this call the lines of
    // one case would still be there for the next.
    ReleaseTranslations();
    // The order of the adds matters: a=1, b=2, then an empty "a" leaves only b=2, and a later "a"
    // is appended behind it instead of taking its old place.
    for (const auto& [name, translation] : c.adds)
      AddTranslationLine(name, translation);
    EXPECT_EQ(Lines(), c.lines) << c.what;
  }
}

TEST_F(TranslationTable, LookupMatchesTheWholeNameWithoutRegardToCase) {
  AddTranslationLine("Card Type", "Kaart");
  // Stored as "a=b=x". The first = ends the name, so the line answers to "a" with "b=x" and not to
  // "a=b".
  AddTranslationLine("a=b", "x");
  AddTranslationLine("", "nameless");
  AddTranslationLine("k", "x=y");
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"Card Type", "Kaart"},
      {"card type", "Kaart"},
      {"CARD TYPE", "Kaart"},
      {" Card Type", ""},  // the switch's name is not trimmed
      {"Card", ""},
      {"a=b", ""},   // a name holding = never matches whole
      {"a", "b=x"},  // the text before the first = does
      {"", "nameless"},
      {"k", "x=y"},
      {"missing", ""},
  };
  // The brackets in the failure text make a leading blank visible, as in [ Card Type].
  for (const Case& c : cases)
    EXPECT_EQ(LookupTranslation(c.name), c.expected) << "[" << c.name << "]";
}

TEST_F(TranslationTable, TableLivesFromTheFirstAddUntilReleased) {
  EXPECT_EQ(::Translations(), nullptr);
  EXPECT_EQ(LookupTranslation("x"), "");
  AddTranslationLine("x", "");  // stores nothing, but the table is there
  // An assertion that ends the test, because the next line dereferences the pointer.
  ASSERT_NE(::Translations(), nullptr);
  EXPECT_EQ(::Translations()->Count(), 0);
  AddTranslationLine("x", "1");
  ReleaseTranslations();
  EXPECT_EQ(::Translations(), nullptr);
  EXPECT_EQ(LookupTranslation("x"), "");
  ReleaseTranslations();         // without a table: harmless
  AddTranslationLine("y", "2");  // a new table, without the old lines
  EXPECT_EQ(Lines(), std::vector<std::string>{"y=2"});
}

// --- through the loaded module, seen on the receipts
// ---------------------------------

// The double in switch mode approves 51.08 with additional data that
// includes "Entry Mode" and "Application" on the merchant receipt; the
// merchant, terminal and PED are the double's defaults.
class TranslationExports : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = MakeTestFolder("translations-log");
    recovery_ = MakeTestFolder("translations-backup");
    Init();
  }
  // The table outlasts a new initialisation, so labels left here would also change the receipts of
  // later tests.
  void TearDown() override { lib().ClearTranslations(); }
  static ModuleLibrary& lib() { return ModuleLibrary::Get(); }
  void Init() {
    lib().InitKestraSetupEx(
        SwitchDouble::Host().c_str(), SwitchDouble::Port().c_str(), "M000123",
        "T0001", "PED0001", "SN80000001", logs_.c_str(), recovery_.c_str());
  }
  std::string MerchantReceipt() {
    SwitchDouble::Reset();
    // The zero-filled buffers read as empty strings if the call leaves them alone. The nine follow
    // the order of DoPurchase's output arguments, which puts the merchant receipt at index 4.
    std::vector<std::vector<char>> b(9, std::vector<char>(4096));
    // A new number for each purchase of a test (TR-1, TR-2) keeps it from being taken for a retry
    // of the one before.
    const std::string order = "TR-" + std::to_string(++orders_);
    lib().DoPurchase("1", "2", order.c_str(), "4", "Op", order.c_str(), "", "",
                     51.08, 0, b[0].data(), b[1].data(), b[2].data(),
                     b[3].data(), b[4].data(), b[5].data(), b[6].data(),
                     b[7].data(), b[8].data());
    EXPECT_STREQ(b[0].data(), "APPROVED");
    return b[4].data();
  }
  std::string logs_, recovery_;
  int orders_ = 0;
};

TEST_F(TranslationExports, TrimmedArgumentsRelabelUntilReleased) {
  lib().AddTranslation(" \tEntry Mode\r\n", "  Invoer\t");
  lib().AddTranslation("APPLICATION", "Toep");
  // Trimming leaves an empty translation, which removes the line, and the different letter case
  // still finds the one added as "APPLICATION".
  lib().AddTranslation("Application", " \t ");  // removes it again
  std::string receipt = MerchantReceipt();
  EXPECT_NE(receipt.find("Invoer"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("Entry Mode"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("Invoer\t"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("Application"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("Toep"), std::string::npos) << receipt;

  Init();  // a new initialisation keeps the table
  receipt = MerchantReceipt();
  EXPECT_NE(receipt.find("Invoer"), std::string::npos) << receipt;

  lib().ClearTranslations();
  receipt = MerchantReceipt();
  EXPECT_NE(receipt.find("Entry Mode"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("Invoer"), std::string::npos) << receipt;

  // Adds the line again, since the table was just cleared and DeInit would otherwise have nothing
  // to release.
  lib().AddTranslation("Entry Mode", "Invoer");
  lib().DeInit();  // releases the table as well
  Init();
  receipt = MerchantReceipt();
  EXPECT_NE(receipt.find("Entry Mode"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("Invoer"), std::string::npos) << receipt;
}

}  // namespace
