// What became of an order, asked without ever posting a transact: a kept
// recovery file is settled by its stored enquiry, as the purchase would; an
// order without one is answered from its settled records, posting nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "module/purchase.h"

struct SettledRecord;

// ResultText when neither a recovery file nor a settled record of the order
// is here: this installation knows no attempt of it.
inline constexpr char kQueryNoAttemptKnown[] = "NO ATTEMPT KNOWN";

struct QueryArguments {
  std::string TillID, OrderNumber;  // trimmed
};

// Returns true only when ResultText is "APPROVED". deliver hands the outputs
// to the caller before a settled recovery file is deleted. Never throws.
bool RunQuery(const QueryArguments& args, PurchaseOutputs& out,
              const std::function<void(const PurchaseOutputs&)>& deliver =
                  nullptr);

// One line per attempt appended to fields, CR LF before each: the newest
// attempts that fit in the ResultFields buffer, oldest first.
void AppendAttemptLines(const std::vector<SettledRecord>& records,
                        std::string& fields);
