// One read of a generated answer, for counting instructions under
// valgrind --tool=callgrind (bench/README of the figures: docs/PERFORMANCE.md):
//   kestra_xml_instructions read|expat|mask BYTES
// read: ReadResponse; expat: expat's own parse, no handler; mask: the
// traffic log's masking. The answer is made before the counted part starts
// and read once before the counted read (callgrind --toggle-collect=Counted).
#include <expat.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "switch/transaction_response.h"
#include "xml/traffic_mask.h"

namespace {

std::string AnswerOfSize(size_t bytes) {
  std::string entries;
  for (int i = 0; entries.size() < bytes; ++i)
    entries += "<data name=\"Item " + std::to_string(i) + "\">value " +
               std::to_string(i) + "</data>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
         "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soapenv:Body><ns2:transactResponse xmlns:ns2=\"urn:k\">"
         "<transactionId>T1</transactionId><status>APPROVED</status>"
         "<systemTraceAuditNumber>123456</systemTraceAuditNumber>"
         "<retrievalReferenceNumber>400000000010</retrievalReferenceNumber>"
         "<transactionDateTime>2027-01-04T11:44:47.120+02:00"
         "</transactionDateTime><UTI>8a1f-77</UTI><authorisationCode>A1B2"
         "</authorisationCode><batchNumber>12</batchNumber>"
         "<amount>1250</amount><pan>400000******0002</pan>"
         "<merchantAdditionalData>" +
         entries +
         "</merchantAdditionalData></ns2:transactResponse></soapenv:Body>"
         "</soapenv:Envelope>";
}

}  // namespace

namespace {

size_t Run(const std::string& mode, const std::string& answer) {
  if (mode == "read") {
    TRetailPosTransactionResponse r;
    r.ReadResponse(answer, "transactResponse");
    return r.merchantAdditionalData.Count();
  }
  if (mode == "mask") return MaskForTrafficLog(answer).size();
  XML_Parser parser = XML_ParserCreate(nullptr);
  const int ok =
      XML_Parse(parser, answer.data(), static_cast<int>(answer.size()), 1);
  XML_ParserFree(parser);
  return static_cast<size_t>(ok);
}

}  // namespace

// A first run, not counted: the libraries' symbols are bound and the heap
// has grown, as in a module that has read answers before.
extern "C" __attribute__((noinline)) size_t Warm(const std::string& mode,
                                                 const std::string& answer) {
  return Run(mode, answer);
}

extern "C" __attribute__((noinline)) size_t Counted(const std::string& mode,
                                                    const std::string& answer) {
  return Run(mode, answer);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kestra_xml_instructions read|expat|mask BYTES\n";
    return 2;
  }
  const std::string answer = AnswerOfSize(std::strtoul(argv[2], nullptr, 10));
  const size_t warm = Warm(argv[1], answer);
  std::cout << answer.size() << " bytes: " << warm << " "
            << Counted(argv[1], answer) << "\n";
  return 0;
}
