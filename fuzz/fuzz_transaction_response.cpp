// Any text read as the answer to a transact and to a status enquiry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "switch/transaction_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  for (const char* element :
       {"transactResponse", "getTransactionStatusResponse"}) {
    TRetailPosTransactionResponse response;
    response.ReadResponse(answer, element);
  }
  return 0;
}
