// Any text read as the answer to a transact and to a status enquiry, by
// ReadResponse and by the document tree alone: both must give the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "switch/transaction_response.h"
#include "tests/support/response_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  for (const char* element :
       {"transactResponse", "getTransactionStatusResponse"}) {
    TRetailPosTransactionResponse read, tree;
    read.ReadResponse(answer, element);
    tree.ReadResponseTree(answer, element);
    const std::string difference = ResponseDifference(read, tree);
    if (!difference.empty()) {
      std::fprintf(stderr, "readers differ: %s\n", difference.c_str());
      std::abort();
    }
  }
  return 0;
}
