// What one post of a purchase told of the attempt it asked about: the
// switch's answer judged, or its absence. The purchase decides by it whether
// to reverse, whether the order's recovery file goes, and whether a stale
// attempt may be followed by a new one.
#pragma once

enum class Verdict {
  kApproved,  // APPROVED: the card is charged
  kDeclined,  // DECLINED or REVERSED: nothing of the attempt stands
  kRefused,   // a SOAP fault to the first post of a new transact: not taken
  kOpen,      // PENDING or another word: the switch has not finished
  kTimedOut,  // the PED timed out: to be reversed
  kLost,      // no answer, one without an outcome, or a fault to a re-post
              // that may follow a charge: to be reversed
  kReversed,  // a time-out or a lost answer whose reversal the switch
              // confirmed: nothing of the attempt stands
  kUnknownTransaction,  // a fault to an enquiry whose code the installation
                        // lists as "no such transaction"
  kNoOutcome,   // a fault to an enquiry that proves nothing about a charge
  kMismatched,  // an answer about another transaction, terminal or merchant
  kNotReached,  // no attempt reached the switch: nothing can be charged
  kEndedEarly,  // the call ended before or without a judged answer
};

// The order's recovery file goes (last of all): the attempt is settled.
inline bool SettlesOrder(Verdict v) {
  return v == Verdict::kApproved || v == Verdict::kDeclined ||
         v == Verdict::kRefused || v == Verdict::kReversed ||
         v == Verdict::kNotReached;
}

// A reversal of the attempt is posted.
inline bool CallsForReversal(Verdict v) {
  return v == Verdict::kTimedOut || v == Verdict::kLost;
}

// A stale attempt whose enquiry brought this may be followed by a new
// transact: the answer shows that nothing of it stands.
inline bool NothingStands(Verdict v) {
  return v == Verdict::kDeclined || v == Verdict::kUnknownTransaction;
}
