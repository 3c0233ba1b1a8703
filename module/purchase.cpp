// PLACEHOLDER: replaced by the real implementation.
#include "module/purchase.h"
bool RunPurchase(const PurchaseArguments&, PurchaseOutputs&) { return false; }
