// The first difference between two response records, field by field, or
// empty when they hold the same: the two readers of an answer must agree.
#pragma once

#include <cstdlib>
#include <string>

#include "switch/transaction_response.h"

// Runs through the fields in a fixed order and returns text about the first mismatch alone, so one
// wrong field can hide others further down. Each string pair goes through text, which yields an
// empty string for equal values, and add, which collects the result.
inline std::string ResponseDifference(const TRetailPosTransactionResponse& a,
                                      const TRetailPosTransactionResponse& b) {
  auto text = [](const std::string& name, const std::string& x,
                 const std::string& y) {
    // A RRN of 12 against 13 reads: RRN: "12" / "13", with the value from a first.
    return x == y ? std::string() : name + ": \"" + x + "\" / \"" + y + "\"";
  };
  std::string d;
  auto add = [&d](const std::string& more) {
    // Only the first text that is not empty stays. Equal fields add an empty one, which leaves d
    // free for the next difference.
    if (d.empty()) d = more;
  };
  if (a.content != b.content)
    add("content: " + std::to_string(static_cast<int>(a.content)) + " / " +
        std::to_string(static_cast<int>(b.content)));
  add(text("Status", a.Status, b.Status));
  add(text("declinedMessage", a.declinedMessage, b.declinedMessage));
  add(text("transactionID", a.transactionID, b.transactionID));
  add(text("merchantID", a.merchantID, b.merchantID));
  add(text("terminalID", a.terminalID, b.terminalID));
  add(text("RRN", a.RRN, b.RRN));
  add(text("STAN", a.STAN, b.STAN));
  add(text("UTI", a.UTI, b.UTI));
  add(text("PAN", a.PAN, b.PAN));
  add(text("authorisationCode", a.authorisationCode, b.authorisationCode));
  add(text("BatchNumber", a.BatchNumber, b.BatchNumber));
  add(text("transactionsequenceNr", a.transactionsequenceNr,
           b.transactionsequenceNr));
  add(text("ResponseCode", a.ResponseCode, b.ResponseCode));
  add(text("TSN", a.TSN, b.TSN));
  add(text("usedEntryMode", a.usedEntryMode, b.usedEntryMode));
  // Compared exactly, with no tolerance, and reported without the values.
  if (a.Amount != b.Amount || a.amountOther != b.amountOther)
    add("amounts differ");
  if (a.BudgetPeriod != b.BudgetPeriod) add("BudgetPeriod differs");
  if (a.signatureRequired != b.signatureRequired ||
      a.verifiedByPin != b.verifiedByPin ||
      a.statusesDiffer != b.statusesDiffer)
    add("flags differ");
  // An unreadable time stamp reads as the current time, which may tick on
  // between the two reads.
  const platform::LocalTime &s = a.transactionDateTime,
                            &t = b.transactionDateTime;
  // The milliseconds of the time stamps are left out, so the comparison below works on whole
  // seconds.
  const long x = ((((s.year * 13L + s.month) * 32 + s.day) * 24 + s.hour) * 60 +
                  s.minute) *
                     60 +
                 s.second;
  const long y = ((((t.year * 13L + t.month) * 32 + t.day) * 24 + t.hour) * 60 +
                  t.minute) *
                     60 +
                 t.second;
  if (std::labs(x - y) > 2) add("transactionDateTime differs");
  // Pointers to members let one loop body serve both lists, the merchant's before the customer's.
  for (const auto lists :
       {&TRetailPosTransactionResponse::merchantAdditionalData,
        &TRetailPosTransactionResponse::customerAdditionalData}) {
    const NameValueList &l = a.*lists, &m = b.*lists;
    // Entries are compared only when the counts agree, so the loop below never asks the shorter
    // list for a line it does not have. The other list still gets its turn.
    if (l.Count() != m.Count()) {
      add("list sizes " + std::to_string(l.Count()) + " / " +
          std::to_string(m.Count()));
      continue;
    }
    // Entries are matched by position: the same lines in another order count as a difference.
    for (int i = 0; i < l.Count(); ++i)
      add(text("entry " + std::to_string(i), l.Line(i), m.Line(i)));
  }
  return d;
}
