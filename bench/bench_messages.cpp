// What one purchase costs the module itself, beside the network: building
// its envelopes, reading the answer, building both receipts, and the log
// lines it writes (each one an open, a write-through append and a close).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "switch/transaction_request.h"
#include "switch/transaction_response.h"
#include "transport/log_writer.h"
#include "transport/soap_document.h"

namespace {

const char* kApprovedAnswer =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Body><ns2:transactResponse "
    "xmlns:ns2=\"http://v2.retailposintegration.services.kestra.co.za/\">"
    "<transactionId>261222140509042</transactionId><merchantId>M000123</merchantId>"
    "<terminalId>T0001</terminalId><retrievalReferenceNumber>635614000123</retrievalReferenceNumber>"
    "<transactionDateTime>2026-12-22T14:05:09.042+02:00</transactionDateTime>"
    "<systemTraceAuditNumber>000123</systemTraceAuditNumber>"
    "<UTI>0f3c2a9e-5b7d-4e21-9a6c-1d2e3f4a5b6c</UTI><amount>1250</amount>"
    "<amountother>0</amountother><pan>4000000000000002</pan>"
    "<authorisationCode>A1B2C3</authorisationCode><batchNumber>42</batchNumber>"
    "<transactionSequenceNumber>7</transactionSequenceNumber><status>APPROVED</status>"
    "<declinedMessage/><signatureRequired>false</signatureRequired><budgetPeriod>0</budgetPeriod>"
    "<merchantAdditionalData><data name=\"Merchant ID\">M000123</data>"
    "<data name=\"Card\">VISA</data><data name=\"AID\">A0000000031010</data></merchantAdditionalData>"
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

void BM_ReadTransactAnswer(benchmark::State& state) {
  const std::string answer = kApprovedAnswer;
  for (auto _ : state) {
    TRetailPosTransactionResponse response;
    response.ReadResponse(answer, "transactResponse");
    benchmark::DoNotOptimize(response.Status);
  }
  state.SetBytesProcessed(state.iterations() * answer.size());
}
BENCHMARK(BM_ReadTransactAnswer);

void BM_BuildReceipts(benchmark::State& state) {
  TRetailPosTransactionResponse response;
  response.ReadResponse(kApprovedAnswer, "transactResponse");
  for (auto _ : state) {
    benchmark::DoNotOptimize(response.BuildCustomerReceipt(nullptr, 7));
    benchmark::DoNotOptimize(response.BuildMerchantReceipt(nullptr, 7));
  }
}
BENCHMARK(BM_BuildReceipts);

// Answers of growing size: the reader's cost should grow linearly.
void BM_LoadLargeAnswer(benchmark::State& state) {
  std::string answer = "<Envelope><Body><transactResponse><merchantAdditionalData>";
  for (int i = 0; i < state.range(0); ++i)
    answer += "<data name=\"Item " + std::to_string(i) + "\">value</data>";
  answer += "</merchantAdditionalData></transactResponse></Body></Envelope>";
  for (auto _ : state) {
    TSoapNativeXMl doc;
    doc.LoadFromText(answer);
    benchmark::DoNotOptimize(doc.RootElement().FindDescendant("missing"));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadLargeAnswer)->Range(16, 16384)->Complexity();

void BM_WriteLogLine(benchmark::State& state) {
  const std::string file = platform::GetEnv("TMPDIR").empty()
                               ? std::string("/tmp/kestra-bench.log")
                               : platform::GetEnv("TMPDIR") + "/kestra-bench.log";
  const std::string line(120, 'x');
  for (auto _ : state) WriteLogLine(file, line);
  platform::DeleteFile(file);
}
BENCHMARK(BM_WriteLogLine);

}  // namespace
