// Cost of one viewer hello: the message with the viewer's version record in its Data, written
// and read the way the relay reads it once per connection.
#include <benchmark/benchmark.h>

#include <string>

#include "uHashAndBase64.h"
#include "uQXSProtocol.h"

namespace {

using namespace tarvox;

void FillVersion(TZelmVersion& AVersion) {
  AVersion.Product = kProductCode;
  AVersion.Version = kSystemVersion;
  AVersion.TextVersion = kTextVersion;
  AVersion.ProtocolVersion = kProtocolVersion;
  AVersion.Kind = kKindViewer;
  AVersion.ID = "987654321";
  AVersion.DeviceName = "workstation-17.branch.example.org";
  AVersion.UserData = TMyHashUtils::MD5("viewer executable");
  AVersion.SystemHash = TMyHashUtils::SHA512("fingerprint");
  AVersion.SyncData = TMyHashUtils::MD5("sync");
  AVersion.OSInfo.GetInfo();
}

void FillHello(TQvexMessage& AMessage) {
  TZelmVersion version;
  FillVersion(version);
  AMessage.StringParam = "123456789";                                // target host ID
  AMessage.StringParam2 = TMyHashUtils::SHA512("1234");              // PIN hash, 128 hex digits
  AMessage.StringParam3 = "{6F1C2B7A-93D4-4E0B-A1F2-5C3D4E5F6A7B}";  // Internet-ID secret
  AMessage.IntParam = 0;                                             // channel type: viewer
  AMessage.Data = version.Serialize();
}

// The hello as a viewer sends it.
std::string HelloDocument() {
  TQvexMessage hello;
  FillHello(hello);
  return hello.Serialize();
}

void BM_SerializeHello(benchmark::State& AState) {
  TQvexMessage hello;
  FillHello(hello);
  std::size_t size = 0;
  for (auto _ : AState) {
    std::string document = hello.Serialize();
    size = document.size();
    benchmark::DoNotOptimize(document);
  }
  AState.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SerializeHello);

// Both steps a viewer takes: the version record into Data, then the message.
void BM_SerializeHelloWithVersion(benchmark::State& AState) {
  TQvexMessage hello;
  FillHello(hello);
  TZelmVersion version;
  FillVersion(version);
  for (auto _ : AState) {
    hello.Data = version.Serialize();
    std::string document = hello.Serialize();
    benchmark::DoNotOptimize(document);
  }
}
BENCHMARK(BM_SerializeHelloWithVersion);

// What the relay does per connection: read the message, then the version record from its Data.
void BM_ParseHello(benchmark::State& AState) {
  const std::string document = HelloDocument();
  TQvexMessage hello;
  TZelmVersion version;
  for (auto _ : AState) {
    hello.UnSerialize(document);
    version.UnSerialize(hello.Data);
    benchmark::DoNotOptimize(version.Kind);
  }
  if (version.Kind != kKindViewer || hello.StringParam != "123456789") {
    AState.SkipWithError("hello did not parse");
  }
}
BENCHMARK(BM_ParseHello);

void BM_ParseMessageOnly(benchmark::State& AState) {
  const std::string document = HelloDocument();
  TQvexMessage hello;
  for (auto _ : AState) {
    hello.UnSerialize(document);
    benchmark::DoNotOptimize(hello.Code);
  }
}
BENCHMARK(BM_ParseMessageOnly);

}  // namespace

BENCHMARK_MAIN();
