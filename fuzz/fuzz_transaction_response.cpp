// Any text read as the answer to a transact and to a status enquiry: the
// reader never crashes, leaks or reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "switch/transaction_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  for (const char* element :
       {"transactResponse", "getTransactionStatusResponse"}) {
    TRetailPosTransactionResponse read;
    read.ReadResponse(answer, element);
  }
  return 0;
}
