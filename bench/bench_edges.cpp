// What the guards at the module's edges cost: the checked copy into a
// caller's buffer (against a plain copy), masking card data in a log line,
// and reading the INI file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "module/settings.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "xml/traffic_mask.h"

namespace {

// Text of 200 characters against buffers of 50, 1024 and 4096 bytes: the first is too small for
// it, the others hold it whole. BM_CopyToBufferPlain uses the same text and sizes, so the two
// compare size by size; change both together.
void BM_CopyToBufferChecked(benchmark::State& state) {
  std::vector<char> buffer(static_cast<size_t>(state.range(0)));
  const std::string text(200, 'r');
  for (auto _ : state) {
    CopyToBuffer(buffer.data(), buffer.size(), text);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_CopyToBufferChecked)->Arg(50)->Arg(1024)->Arg(4096);

void BM_CopyToBufferPlain(benchmark::State& state) {
  std::vector<char> buffer(static_cast<size_t>(state.range(0)));
  const std::string text(200, 'r');
  for (auto _ : state) {
    // Clears the whole buffer, so this cost grows with the buffer and not with the text; it also
    // leaves the terminating zero after the copy.
    std::memset(buffer.data(), 0, buffer.size());
    // At 50 bytes this copies min(200, 49) = 49 characters. The size must be at least 1, or the
    // subtraction wraps round.
    std::memcpy(buffer.data(), text.data(),
                std::min(text.size(), buffer.size() - 1));
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_CopyToBufferPlain)->Arg(50)->Arg(1024)->Arg(4096);

// An answer of n entries, each with attributes, a pan and a track.
std::string AnswerWithCardData(int n) {
  std::string answer = "<Envelope><Body><readMediaResponse>";
  // Each entry carries the number three times: as an attribute, inside a track element and loose
  // in text.
  for (int i = 0; i < n; ++i)
    answer += "<data name=\"Item " + std::to_string(i) +
              "\" pan=\"4000000000000002\"><track2>;4000000000000002=3012?"
              "</track2>text ;4000000000000002=30121010? more</data>";
  return answer + "</readMediaResponse></Body></Envelope>";
}

void BM_MaskForTrafficLog(benchmark::State& state) {
  const std::string answer =
      AnswerWithCardData(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(MaskForTrafficLog(answer));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(answer.size()));
  // Complexity is fitted against the entry count, while throughput counts bytes.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MaskForTrafficLog)->Range(1, 16384)->Complexity();

void BM_MaskModuleLogLine(benchmark::State& state) {
  // Holds no card-length number; the longest run of digits is nine.
  const std::string line =
      "KestraSwitch Result -  Result/Response: APPROVED/, STAN/RRN: "
      "654321/RRN000111222, Amount: 12.50";
  for (auto _ : state) benchmark::DoNotOptimize(MaskLogLine(line));
}
BENCHMARK(BM_MaskModuleLogLine);

void BM_ReadIniString(benchmark::State& state) {
  // The name is fixed, so runs sharing a folder share this file.
  const std::string file =
      (platform::GetEnv("TMPDIR").empty() ? std::string("/tmp")
                                          : platform::GetEnv("TMPDIR")) +
      "/kestra-bench.ini";
  platform::WriteFileDurably(
      file,
      "[Other]\r\nPath=x\r\n[Merchant]\r\nPath=switch.local\r\nPort=8080\r\n"
      "MerchantID=M1\r\nTerminalId=T1\r\nDeviceID=D1\r\nDeviceSerial=S1\r\n");
  // The key sits last, in the second section.
  for (auto _ : state)
    benchmark::DoNotOptimize(
        platform::ReadIniString(file, "Merchant", "DeviceSerial", ""));
  platform::DeleteFile(file);
}
BENCHMARK(BM_ReadIniString);

}  // namespace
