// What one purchase costs the module itself, beside the network, each
// operation beside its floor (name_Floor: what no implementation can avoid):
// building its envelopes, reading the answer, building both receipts, the
// traffic log's masking, and the log lines it writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <expat.h>
#include <string>

#include "platform/host_tools.h"
#include "platform/platform.h"
#include "switch/transaction_request.h"
#include "switch/transaction_response.h"
#include "transport/log_writer.h"
#include "xml/soap_document.h"
#include "xml/traffic_mask.h"

namespace {

const char* kApprovedAnswer =
    "<soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Body><ns2:transactResponse "
    "xmlns:ns2=\"http://v2.retailposintegration.services.kestra.co.za/\">"
    "<transactionId>261222140509042</transactionId><merchantId>M000123</"
    "merchantId>"
    "<terminalId>T0001</terminalId><retrievalReferenceNumber>635614000123</"
    "retrievalReferenceNumber>"
    "<transactionDateTime>2026-12-22T14:05:09.042+02:00</transactionDateTime>"
    "<systemTraceAuditNumber>000123</systemTraceAuditNumber>"
    "<UTI>0f3c2a9e-5b7d-4e21-9a6c-1d2e3f4a5b6c</UTI><amount>1250</amount>"
    "<amountother>0</amountother><pan>4000000000000002</pan>"
    "<authorisationCode>A1B2C3</authorisationCode><batchNumber>42</batchNumber>"
    "<transactionSequenceNumber>7</transactionSequenceNumber><status>APPROVED</"
    "status>"
    "<declinedMessage/><signatureRequired>false</"
    "signatureRequired><budgetPeriod>0</budgetPeriod>"
    "<merchantAdditionalData><data name=\"Merchant ID\">M000123</data>"
    "<data name=\"Card\">VISA</data><data "
    "name=\"AID\">A0000000031010</data></merchantAdditionalData>"
    "<customerAdditionalData><data name=\"Card\">VISA</data>"
    "<data name=\"Response Code\">00</data></customerAdditionalData>"
    "</ns2:transactResponse></soapenv:Body></soapenv:Envelope>";

tRetailPosTransactionRequest SampleRequest() {
  tRetailPosTransactionRequest r;
  r.sourceId = "TILL01";
  r.set_transactionid("261222140509042");
  r.operatorid = 42;
  r.operatorname = "Thandi";
  r.amount = 12.5;
  r.merchantOrderNumber = "ORD-1001";
  r.merchantID = "M000123";
  r.terminalid = "T0001";
  r.shiftid = "S1";
  r.serialnumber = "PED-SN-0001";
  r.uniqueid = "PED-0001";
  return r;
}

void BM_BuildEnvelopes(benchmark::State& state) {
  const tRetailPosTransactionRequest r = SampleRequest();
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.BuildTransactEnvelope());
    benchmark::DoNotOptimize(r.BuildStatusEnvelope());
    benchmark::DoNotOptimize(BuildReversalEnvelope(r));
  }
}
BENCHMARK(BM_BuildEnvelopes);

// Floor: the three finished envelopes written out, which any builder does.
void BM_BuildEnvelopes_Floor(benchmark::State& state) {
  const tRetailPosTransactionRequest r = SampleRequest();
  const std::string a = r.BuildTransactEnvelope(), b = r.BuildStatusEnvelope(),
                    c = BuildReversalEnvelope(r);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::string(a));
    benchmark::DoNotOptimize(std::string(b));
    benchmark::DoNotOptimize(std::string(c));
  }
}
BENCHMARK(BM_BuildEnvelopes_Floor);

void BM_BuildReceipts(benchmark::State& state) {
  TRetailPosTransactionResponse response;
  response.ReadResponse(kApprovedAnswer, "transactResponse");
  for (auto _ : state) {
    benchmark::DoNotOptimize(response.BuildCustomerReceipt(nullptr, 7));
    benchmark::DoNotOptimize(response.BuildMerchantReceipt(nullptr, 7));
  }
}
BENCHMARK(BM_BuildReceipts);

// Floor: both finished receipts written out.
void BM_BuildReceipts_Floor(benchmark::State& state) {
  TRetailPosTransactionResponse response;
  response.ReadResponse(kApprovedAnswer, "transactResponse");
  const std::string a = response.BuildCustomerReceipt(nullptr, 7),
                    b = response.BuildMerchantReceipt(nullptr, 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::string(a));
    benchmark::DoNotOptimize(std::string(b));
  }
}
BENCHMARK(BM_BuildReceipts_Floor);

// An approved answer padded with additional-data entries to about the given
// size, as a switch that sends many of them would.
std::string AnswerOfSize(size_t bytes) {
  std::string answer = kApprovedAnswer;
  const std::string close = "</merchantAdditionalData>";
  const size_t at = answer.find(close);
  std::string entries;
  for (int i = 0; entries.size() + answer.size() < bytes; ++i)
    entries += "<data name=\"Item " + std::to_string(i) + "\">value " +
               std::to_string(i) + "</data>";
  answer.insert(at, entries);
  return answer;
}

// The answer's reader beside expat's own parse of the same text, no handler
// set (the floor: no reader on expat can do with less). Sizes 2 KB, 20 KB, 200 KB, 2 MB.
void BM_ReadResponse(benchmark::State& state) {
  const std::string answer = AnswerOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    TRetailPosTransactionResponse response;
    response.ReadResponse(answer, "transactResponse");
    benchmark::DoNotOptimize(response.Status);
  }
  state.SetBytesProcessed(state.iterations() * answer.size());
}
BENCHMARK(BM_ReadResponse)
    ->Arg(2 << 10)
    ->Arg(20 << 10)
    ->Arg(200 << 10)
    ->Arg(2 << 20);

void BM_ReadResponse_Floor(benchmark::State& state) {
  const std::string answer = AnswerOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    benchmark::DoNotOptimize(XML_Parse(parser, answer.data(),
                                       static_cast<int>(answer.size()), 1));
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(state.iterations() * answer.size());
}
BENCHMARK(BM_ReadResponse_Floor)
    ->Arg(2 << 10)
    ->Arg(20 << 10)
    ->Arg(200 << 10)
    ->Arg(2 << 20);

// The traffic log's masking beside a plain copy of the same answer.
void BM_MaskTraffic(benchmark::State& state) {
  const std::string answer = AnswerOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(MaskForTrafficLog(answer));
  state.SetBytesProcessed(state.iterations() * answer.size());
}
BENCHMARK(BM_MaskTraffic)->Arg(2 << 10)->Arg(2 << 20);

void BM_MaskTraffic_Floor(benchmark::State& state) {
  const std::string answer = AnswerOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string copy = answer;
    benchmark::DoNotOptimize(copy.find('<'));
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(state.iterations() * answer.size());
}
BENCHMARK(BM_MaskTraffic_Floor)->Arg(2 << 10)->Arg(2 << 20);

std::string BenchFile(const char* name) {
  const std::string folder = platform::GetEnv("KESTRA_BENCH_DIR").empty()
                                 ? std::string("/tmp")
                                 : platform::GetEnv("KESTRA_BENCH_DIR");
  return folder + "/" + name;
}

// One log line beside a bare durable append of a line of the same length:
// open (append, O_DSYNC, no link, no waiting on a FIFO), fstat that it is a
// regular file, one write, close.
void BM_WriteLogLine(benchmark::State& state) {
  const std::string file = BenchFile("kestra-bench-writer.log");
  const std::string text(120, 'x');
  for (auto _ : state) WriteLogLine(file, text);
  platform::DeleteFile(file);
}
BENCHMARK(BM_WriteLogLine)->UseRealTime();

void BM_WriteLogLine_Floor(benchmark::State& state) {
  const std::string file = BenchFile("kestra-bench-floor.log");
  const std::string line(120 + 25 + 2, 'x');
  for (auto _ : state) {
    const int fd = ::open(file.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC |
                              O_NOFOLLOW | O_NONBLOCK,
                          0644);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
  }
  platform::DeleteFile(file);
}
BENCHMARK(BM_WriteLogLine_Floor)->UseRealTime();

}  // namespace
