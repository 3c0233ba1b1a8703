#include "module/query.h"

bool RunQuery(const QueryArguments& /*args*/, PurchaseOutputs& out,
              const std::function<void(const PurchaseOutputs&)>& deliver) {
  out = PurchaseOutputs{};
  out.ResultText = "ERROR";
  out.ResponseText = "Query not available";
  if (deliver) deliver(out);
  return false;
}
