// PLACEHOLDER: replaced by the real implementation.
#include "module/discovery.h"
bool RunDiscovery(DiscoveryOutputs&) { return true; }
