// PLACEHOLDER: replaced by the real implementation.
#include "switch/setup_information.h"
bool TKestraSetupInformation::ReadSetupResponse(const std::string&) { return false; }
