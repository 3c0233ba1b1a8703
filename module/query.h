// What became of an order, asked without ever posting a transact.
#pragma once

#include <functional>
#include <string>

#include "module/purchase.h"

struct QueryArguments {
  std::string TillID, OrderNumber;  // trimmed
};

// Returns true only when ResultText is "APPROVED". deliver hands the outputs
// to the caller before a settled recovery file is deleted. Never throws.
bool RunQuery(const QueryArguments& args, PurchaseOutputs& out,
              const std::function<void(const PurchaseOutputs&)>& deliver =
                  nullptr);
