// Ids of the attempts this installation makes: the clock-made transaction
// id of a purchase whose POS gives none, and each reversal's own id. They
// keep the clock's forms, but no two processes that share a recovery folder
// make the same one, and a clock set back (or summer time ending) repeats
// none: a mark in the folder keeps the last id of each kind, under a lock,
// and the next is the later of now and the last one plus one unit.
#pragma once

#include <string>

// The mark in each recovery folder. The order files all begin with
// "AOOLLP18723_", so it is never one of them.
inline constexpr char kAttemptIdsFileName[] = "AOOLLP18723.ids";

// "YYMMDDHHNNSSZZZ", one millisecond at least after the last. Empty, with
// the reason in *problem, when the mark could not be read and kept: an id
// that might repeat is not made.
std::string NextTransactionId(const std::string& folder, std::string* problem);

// "yyyymmddhhnnss" + "99", one second at least after the last. When the
// mark cannot be kept the clock's own id (logged): a reversal goes out
// all the same, and a repeated id costs only its confirmation.
std::string NextReversalId(const std::string& folder);

// The next id's time, in milliseconds of local time: the later of now and
// last + unit, now first cut to whole units. last 0: none yet.
long long NextIdTime(long long last, long long now, long long unit);
