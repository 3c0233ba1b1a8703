// DoPurchase through the loaded module beside its floor, interleaved in one
// process so that both see the same machine: each round runs one approved
// purchase and one floor (a bare POST of the same envelope, as many durable
// appends as the purchase wrote log lines, the recovery file written durably
// and deleted, in the order every purchase must keep), alternating which
// goes first.
//
//   kestra-purchase-bench MODULE PORT WORKFOLDER ROUNDS [LABEL [FILES]]
//
// FILES other files put in the recovery folder first.
//
// Prints p50 and p90 of both and their ratios, and one "RESULT" line for
// scripts/bench.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/purchase/floor.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "switch/operations.h"
#include "switch/transaction_request.h"
#include "tools/module_exports.h"
#include "transport/log_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i =
      static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

size_t CountLines(const std::string& text) {
  size_t n = 0;
  for (size_t i = text.find("\r\n"); i != std::string::npos;
       i = text.find("\r\n", i + 2))
    ++n;
  return n;
}

struct Buffers {
  char result[KESTRA_RESULT_TEXT_SIZE], response[KESTRA_RESPONSE_TEXT_SIZE],
      stan[KESTRA_STAN_SIZE], rrn[KESTRA_RRN_SIZE],
      merchant[KESTRA_MERCHANT_RECEIPT_SIZE],
      customer[KESTRA_CUSTOMER_RECEIPT_SIZE],
      approved[KESTRA_APPROVED_AMOUNT_SIZE],
      approvedOther[KESTRA_APPROVED_AMOUNT_OTHER_SIZE],
      fields[KESTRA_RESULT_FIELDS_SIZE];
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(
        stderr,
        "usage: kestra-purchase-bench MODULE PORT WORKFOLDER ROUNDS [LABEL "
        "[FILES]]\n");
    return 2;
  }
  const std::string modulePath = argv[1];
  const std::string port = argv[2];
  const char sep = platform::PathDelimiter();
  std::string work = argv[3];
  if (work.back() != sep) work += sep;
  const int rounds = std::max(1, std::atoi(argv[4]));
  const std::string label = argc > 5 ? argv[5] : "purchase";
  // Files of other orders already in the recovery folder, as a till that
  // lost many answers would have.
  const int strangers = argc > 6 ? std::atoi(argv[6]) : 0;

  ModuleExports module;
  std::string error;
  if (!module.Load(modulePath, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  const std::string logs = work + "logs" + sep;
  const std::string recovery = work + "recovery" + sep;
  const std::string floorFolder = work + "floor" + sep;
  platform::CreateFolders(logs);
  platform::CreateFolders(recovery);
  platform::CreateFolders(floorFolder);
  for (int i = 0; i < strangers; ++i) {
    const std::string name = recovery + "OTHER-" + std::to_string(i) + ".cfx";
    if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fputs("<x/>", f);
      std::fclose(f);
    }
  }
  module.InitKestraSetupEx("127.0.0.1", port.c_str(), "M000123", "T0001",
                           "PED0001", "SN80000001", logs.c_str(),
                           recovery.c_str());

  // The same envelope as the module posts, and its log lines' sizes.
  tRetailPosTransactionRequest request;
  request.sourceId = "TILL01";
  request.set_transactionid("261222140509042");
  request.operatorname = "Thandi";
  request.amount = 12.5;
  request.merchantOrderNumber = "ORDER-000001";
  request.merchantID = "M000123";
  request.terminalid = "T0001";
  request.serialnumber = "SN80000001";
  request.uniqueid = "PED0001";
  const std::string envelope = request.BuildTransactEnvelope();
  const std::string statusEnvelope = request.BuildStatusEnvelope();

  Buffers b;
  int order = 0;
  auto purchase = [&]() {
    const std::string number = "ORDER-" + std::to_string(++order);
    return module.DoPurchase("S1", "TILL01", "", "42", "Thandi", number.c_str(),
                             "", "", 12.5, 0, b.result, b.response, b.stan,
                             b.rrn, b.merchant, b.customer, b.approved,
                             b.approvedOther, b.fields) != 0;
  };

  // Warm-up, which also tells how many lines and bytes a purchase logs.
  const int warmup = 20;
  for (int i = 0; i < warmup; ++i)
    if (!purchase()) {
      std::fprintf(stderr, "purchase not approved: %s %s\n", b.result,
                   b.response);
      return 4;
    }
  std::string logText;
  {
    const platform::LocalTime now = platform::Now();
    char day[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", now.year, now.month,
                  now.day);
    platform::ReadWholeFile(logs + "KestraSwitch-" + day + ".log", &logText);
  }
  const size_t linesPerPurchase =
      std::max<size_t>(1, CountLines(logText) / warmup);
  const size_t bytesPerLine = std::max<size_t>(
      2, logText.size() / std::max<size_t>(1, CountLines(logText)));
  const std::string line(bytesPerLine - 2, 'x');
  // The floor appends lines as long as the last purchase's, in its order:
  // where an append falls in the file's blocks is part of what it costs.
  // It also keeps the order no purchase can change: the recovery file on
  // the disk before the post (the purchase logs that it made it), the post
  // before the answer's line, the file deleted last.
  std::vector<std::string> floorLines;
  size_t fileBefore = 2, postBefore = 4;
  {
    std::vector<std::string> last;
    size_t end = logText.size();
    while (last.size() < linesPerPurchase && end > 0) {
      const size_t start = logText.rfind("\r\n", end - 3);
      const size_t from = start == std::string::npos ? 0 : start + 2;
      last.insert(last.begin(), logText.substr(from, end - from));
      end = from;
    }
    for (size_t i = 0; i < last.size(); ++i) {
      if (last[i].find("Creating Request Backup") != std::string::npos)
        fileBefore = i;
      if (last[i].find("->POS:") != std::string::npos) postBefore = i;
      floorLines.push_back(std::string(last[i].size() - 2, 'x') + "\r\n");
    }
    postBefore = std::min(std::max(postBefore, fileBefore), floorLines.size());
  }
  const std::string floorLog = floorFolder + "floor.log";
  const std::string floorRecoveryFolder = floorFolder + "recovery" + sep;
  platform::CreateFolders(floorRecoveryFolder);
  const std::string floorLock = floorRecoveryFolder + "floor.lock";
  unsigned long long floorOrder = 0;
  // About the size of a settled record: the answer's fields and receipts.
  const std::string floorRecord(1100, 'r');
  auto floor = [&]() {
    // Held from before the recovery file is written until it is deleted.
    floor_ops::OrderLock lock(floorLock, ++floorOrder * 7919);
    // Each purchase is of another order, so its file has a name of its own.
    const std::string floorRecovery =
        floorRecoveryFolder + "ORDER-" + std::to_string(floorOrder) + ".cfx";
    bool ok = lock.held();
    for (size_t i = 0; i < floorLines.size(); ++i) {
      if (i == fileBefore)
        ok = floor_ops::DurableWrite(floorRecovery, statusEnvelope) && ok;
      if (i == postBefore)
        ok = floor_ops::Post("127.0.0.1", std::atoi(port.c_str()),
                             kestra::kServicePath, envelope) &&
             ok;
      ok = floor_ops::CheckedDurableAppend(floorLog, floorLines[i]) && ok;
    }
    // A settled order leaves its record, durable before the file goes.
    ok = floor_ops::DurableWrite(floorRecoveryFolder + "RECORD-" +
                                     std::to_string(floorOrder) + ".rec",
                                 floorRecord) &&
         ok;
    return floor_ops::Delete(floorRecovery) && ok;
  };
  for (int i = 0; i < warmup; ++i)
    if (!floor()) {
      std::fprintf(stderr, "floor failed\n");
      return 5;
    }

  // Wall time, and the thread's CPU time where the system keeps it finely:
  // the module's own work, without the waits for the disk and the switch.
  std::vector<double> module_us, floor_us, module_cpu, floor_cpu;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool doPurchase = (k == 0) == (r % 2 == 0);
      const double c0 = floor_ops::ThreadCpuMicroseconds();
      const Clock::time_point t0 = Clock::now();
      const bool ok = doPurchase ? purchase() : floor();
      const double us =
          std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      const double cpu = floor_ops::ThreadCpuMicroseconds() - c0;
      if (c0 >= 0) (doPurchase ? module_cpu : floor_cpu).push_back(cpu);
      if (!ok) {
        std::fprintf(stderr, "%s failed in round %d\n",
                     doPurchase ? "purchase" : "floor", r);
        return 6;
      }
      (doPurchase ? module_us : floor_us).push_back(us);
    }
  }
  const double m50 = Percentile(module_us, 0.5),
               m90 = Percentile(module_us, 0.9);
  const double f50 = Percentile(floor_us, 0.5), f90 = Percentile(floor_us, 0.9);
  std::printf("%s: %d rounds, %zu log lines of about %zu bytes per purchase\n",
              label.c_str(), rounds, linesPerPurchase, bytesPerLine);
  std::printf("  DoPurchase  p50 %9.1f us  p90 %9.1f us\n", m50, m90);
  std::printf("  floor       p50 %9.1f us  p90 %9.1f us\n", f50, f90);
  std::printf("  ratio       p50 %9.3f     p90 %9.3f\n", m50 / f50, m90 / f90);
  std::printf("RESULT %s p50 %.1f %.1f %.3f\n", label.c_str(), m50, f50,
              m50 / f50);
  std::printf("RESULT %s p90 %.1f %.1f %.3f\n", label.c_str(), m90, f90,
              m90 / f90);
  if (!module_cpu.empty()) {
    const double c50 = Percentile(module_cpu, 0.5),
                 fc50 = Percentile(floor_cpu, 0.5);
    std::printf("  CPU         p50 %9.1f us  floor p50 %9.1f us  ratio %.3f\n",
                c50, fc50, c50 / fc50);
    std::printf("RESULT %s-cpu p50 %.1f %.1f %.3f\n", label.c_str(), c50, fc50,
                c50 / fc50);
  }

  // The log writer alone beside a bare durable append of a line as long.
  const std::string writerLog = floorFolder + "writer.log";
  const std::string text(line.size() - 25, 'x');  // less the time stamp
  std::vector<double> writer_us, append_us;
  for (int r = 0; r < rounds * 4; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool ours = (k == 0) == (r % 2 == 0);
      const Clock::time_point t0 = Clock::now();
      if (ours)
        WriteLogLine(writerLog, text);
      else
        floor_ops::CheckedDurableAppend(floorLog, line + "\r\n");
      (ours ? writer_us : append_us)
          .push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - t0)
                  .count());
    }
  }
  const double w50 = Percentile(writer_us, 0.5),
               a50 = Percentile(append_us, 0.5);
  const double w90 = Percentile(writer_us, 0.9),
               a90 = Percentile(append_us, 0.9);
  std::printf("  log line    p50 %9.1f us  p90 %9.1f us\n", w50, w90);
  std::printf("  bare append p50 %9.1f us  p90 %9.1f us\n", a50, a90);
  std::printf("RESULT %s-logline p50 %.1f %.1f %.3f\n", label.c_str(), w50, a50,
              w50 / a50);
  std::printf("RESULT %s-logline p90 %.1f %.1f %.3f\n", label.c_str(), w90, a90,
              w90 / a90);
  return 0;
}
