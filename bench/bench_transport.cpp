// Cost of cutting and decoding transport frames (ExtractSizeAndData), per MiB of record data,
// without and with a session key. Frames hold one record of XML-like text, as the address-book
// sessions carry.
#include <benchmark/benchmark.h>

#include <string>

#include "MessageTransport.h"
#include "ZelmEncryption.h"

namespace {

namespace transport = tarvox::transport;

// The numbers change with i, so the records are not copies of one another: the first two ids are 0
// and 7919, and i = 13 wraps to 2944.
std::string XmlLikeText(std::size_t ASize) {
  std::string text;
  // A record is shorter than 128 characters, so the last one cannot outgrow the reservation before
  // resize cuts the text to ASize.
  text.reserve(ASize + 128);
  for (int i = 0; text.size() < ASize; ++i) {
    text += "<connection><id>{" + std::to_string(i * 7919 % 100003) + "-4E2A}</id><internet_id>" +
            std::to_string(100000000 + i * 37) + "</internet_id><name>Host " + std::to_string(i) +
            "</name></connection>";
  }
  text.resize(ASize);
  return text;
}

void ExtractFrames(benchmark::State& AState, bool AWithKey) {
  const auto size = static_cast<std::size_t>(AState.range(0));
  tarvox::TSessionKey key = 0;
  if (AWithKey) key = tarvox::TMyEnc::AddAESKey(std::string(32, '\x5A'));
  std::string records;
  transport::WriteMessage(500, XmlLikeText(size), records);
  const std::string frame = transport::MakeTcpFrame(records, key);
  std::string data;
  for (auto _ : AState) {
    // Each iteration decodes a fresh copy, whatever the call does to its source. The copy is made
    // inside the loop, so its cost is part of the time reported.
    std::string source = frame;
    bool keep_alive = false;
    benchmark::DoNotOptimize(
        transport::ExtractSizeAndData(source, data, keep_alive, key));
    benchmark::DoNotOptimize(data.data());
  }
  // Counts the text alone, not the frame around it, so the rates with and without a key refer to
  // the same amount of data.
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) *
                           static_cast<std::int64_t>(size));
  AState.counters["frame_bytes"] = static_cast<double>(frame.size());
  tarvox::TMyEnc::DestroyKey(key);
}

void BM_ExtractSizeAndData_Plain(benchmark::State& AState) { ExtractFrames(AState, false); }
void BM_ExtractSizeAndData_SessionKey(benchmark::State& AState) { ExtractFrames(AState, true); }

BENCHMARK(BM_ExtractSizeAndData_Plain)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractSizeAndData_SessionKey)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
