// Operating-system independent pieces of the regional settings, shared by
// both implementations.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

// The settings a test pinned, or nullptr for the user's own.
const RegionalSettings* PinnedRegionalSettings();

// Nonzero while a RegionalSettingsHold is open on this thread: a number of
// its own for each outermost hold, so that settings read under one are not
// taken for another's.
std::uint64_t CurrentRegionalHold();

// Amount with exactly two decimals in the given settings: '-' first when
// negative, the currency symbol, the thousands separator every three digits.
std::string FormatMoneyWith(double amount, const RegionalSettings& settings);

}  // namespace platform
