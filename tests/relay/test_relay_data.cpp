// Relaying of paired connections: order, integrity, bytes sent before the pairing, back-pressure,
// on both paths (spliced inside the kernel and copied through user space).
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "RelayTestSupport.h"
#include "uRelayFlowControl.h"

namespace tarvox {
namespace {

using peers::TPeerSocket;
using testing::OnOwnThread;
using testing::TRelayHarness;

// A viewer request channel and a host data channel, paired by the test instead of a wait task.
struct TPairedChannels {
  explicit TPairedChannels(TRelayHarness& ARelay, bool APair = true) : Relay(ARelay) {
    Relay.Manager->StartViewerWait = [this](const TMyIOCPClientPtr& AClient) {
      std::lock_guard lock(HookLock);
      ViewerClient = AClient;
      return true;
    };
    peers::TViewerPeer viewer("127.0.0.1", Relay.Port);
    EXPECT_TRUE(viewer.Request(Viewer, "123456789"));
    peers::THostPeer host("127.0.0.1", Relay.Port, "123456789");
    EXPECT_TRUE(host.OpenDataChannel(Host));
    EXPECT_TRUE(WaitUntil([this] {
      std::lock_guard lock(HookLock);
      return ViewerClient != nullptr;
    }));
    HostClient = Relay.WorkClientOfKind(TChannelRole::HostData, TChannelStep::Registered);
    EXPECT_TRUE(HostClient);
    if (APair) Pair();
  }
  // Each side links on its own thread: paired once both say so.
  void Pair() {
    ASSERT_TRUE(Relay.Manager->PairClients(ViewerClient, HostClient));
    ASSERT_TRUE(WaitUntil([this] {
      return ViewerClient->State() == TChannelStep::Paired &&
             HostClient->State() == TChannelStep::Paired;
    }));
  }

  TRelayHarness& Relay;
  std::mutex HookLock;
  TMyIOCPClientPtr ViewerClient;
  TMyIOCPClientPtr HostClient;
  TPeerSocket Viewer;
  TPeerSocket Host;
};

std::string Pattern(std::size_t ASize, unsigned ASeed) {
  std::string data(ASize, '\0');
  std::uint32_t state = ASeed;
  for (auto& byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

std::uint32_t Crc(std::string_view AData, std::uint32_t ACrc = 0) {
  return static_cast<std::uint32_t>(
      crc32(ACrc, reinterpret_cast<const Bytef*>(AData.data()), static_cast<uInt>(AData.size())));
}

// Sends ATotal bytes of a pattern in chunks; returns the CRC of what was sent.
std::uint32_t Pump(TPeerSocket& ASocket, std::size_t ATotal, unsigned ASeed) {
  const std::string chunk = Pattern(1 << 20, ASeed);
  std::uint32_t crc = 0;
  for (std::size_t sent = 0; sent < ATotal; sent += chunk.size()) {
    const std::string_view piece(chunk.data(), std::min(chunk.size(), ATotal - sent));
    if (!ASocket.SendAll(piece)) return 0;
    crc = Crc(piece, crc);
  }
  return crc;
}

// Reads ATotal bytes; returns their CRC, or 0 when they did not all arrive.
std::uint32_t Drain(TPeerSocket& ASocket, std::size_t ATotal, int ATimeoutMs = 20000) {
  std::string buffer(1 << 16, '\0');
  std::uint32_t crc = 0;
  std::size_t got = 0;
  while (got < ATotal) {
    const long n =
        ASocket.RecvSome(buffer.data(), std::min(buffer.size(), ATotal - got), ATimeoutMs);
    if (n <= 0) return 0;
    crc = Crc(std::string_view(buffer.data(), static_cast<std::size_t>(n)), crc);
    got += static_cast<std::size_t>(n);
  }
  return crc;
}

// Both relay paths: splicing where it applies (the default), and copying alone.
class RelayDataPaths : public ::testing::TestWithParam<bool> {
 protected:
  bool Splice() const { return GetParam(); }
  // The path the bytes took: spliced ones counted by the kit, none when splicing is off.
  void ExpectPathTaken(TRelayHarness& ARelay) {
    if (Splice()) {
      EXPECT_GT(ARelay.Kit->SplicedBytes(), 0u);
    } else {
      EXPECT_EQ(ARelay.Kit->SplicedBytes(), 0u);
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, RelayDataPaths, ::testing::Values(true, false),
                         [](const auto& AInfo) { return AInfo.param ? "Spliced" : "Copied"; });

TEST_P(RelayDataPaths, SixtyFourMiBEachWayArriveInOrderAndIntact) {
  TRelayHarness relay(true, {}, Splice());
  TPairedChannels pair(relay);
  constexpr std::size_t kTotal = 64u << 20;
  std::uint32_t sentByViewer = 0;
  std::uint32_t sentByHost = 0;
  std::uint32_t atHost = 0;
  std::uint32_t atViewer = 0;
  std::thread viewerWriter([&] { sentByViewer = Pump(pair.Viewer, kTotal, 1); });
  std::thread hostWriter([&] { sentByHost = Pump(pair.Host, kTotal, 2); });
  std::thread hostReader([&] { atHost = Drain(pair.Host, kTotal); });
  atViewer = Drain(pair.Viewer, kTotal);
  viewerWriter.join();
  hostWriter.join();
  hostReader.join();
  EXPECT_NE(sentByViewer, 0u);
  EXPECT_EQ(atHost, sentByViewer);
  EXPECT_EQ(atViewer, sentByHost);
  // Nothing is left behind on either side.
  EXPECT_TRUE(pair.Viewer.ExpectSilence(100));
  EXPECT_TRUE(pair.Host.ExpectSilence(100));
  ExpectPathTaken(relay);
  // The counters cover every relayed byte, whichever path it took.
  EXPECT_EQ(pair.ViewerClient->BytesRead(), static_cast<std::int64_t>(kTotal));
  EXPECT_EQ(pair.HostClient->BytesWritten(), static_cast<std::int64_t>(kTotal));
  EXPECT_EQ(pair.HostClient->BytesRead(), static_cast<std::int64_t>(kTotal));
  EXPECT_EQ(pair.ViewerClient->BytesWritten(), static_cast<std::int64_t>(kTotal));
}

TEST(RelayData, BytesSentBeforeThePairingGoFirst) {
  TRelayHarness relay(true);
  TPairedChannels pair(relay, false);
  ASSERT_TRUE(pair.Viewer.SendAll("early from viewer;"));
  ASSERT_TRUE(pair.Host.SendAll("early from host;"));
  const auto buffered = [](const TMyIOCPClient& AClient) { return AClient.InputBuffer.size(); };
  ASSERT_TRUE(WaitUntil([&] {
    return OnOwnThread(pair.ViewerClient, buffered) == 18u &&
           OnOwnThread(pair.HostClient, buffered) == 16u;
  }));
  pair.Pair();
  ASSERT_TRUE(pair.Viewer.SendAll("later"));
  std::string got;
  ASSERT_TRUE(pair.Host.RecvExact(23, got));
  EXPECT_EQ(got, "early from viewer;later");
  ASSERT_TRUE(pair.Viewer.RecvExact(16, got));
  EXPECT_EQ(got, "early from host;");
  // Both sides of the pair count the same relayed bytes, those sent before the pairing included,
  // and the hellos and the server's answers left out.
  // (A write is counted just after the socket took it.)
  EXPECT_TRUE(WaitUntil([&] {
    return pair.ViewerClient->BytesRead() == 23 && pair.HostClient->BytesWritten() == 23 &&
           pair.HostClient->BytesRead() == 16 && pair.ViewerClient->BytesWritten() == 16;
  })) << "viewer read "
      << pair.ViewerClient->BytesRead() << ", host written " << pair.HostClient->BytesWritten()
      << ", host read " << pair.HostClient->BytesRead() << ", viewer written "
      << pair.ViewerClient->BytesWritten();
}

TEST_P(RelayDataPaths, ASlowReaderPausesItsPartnerWhichResumesWhenItDrains) {
  TRelayHarness relay(true, {}, Splice());
  TPairedChannels pair(relay);
  // The host reads nothing while the viewer floods.
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> sent{0};
  const std::string chunk = Pattern(64 * 1024, 7);
  TTestThread flood(
      [&] {
        while (!stop.load() && sent.load() < (64u << 20)) {
          if (!pair.Viewer.SendAll(chunk)) break;
          sent += chunk.size();
        }
      },
      [&] { pair.Viewer.Shutdown(); });
  ASSERT_TRUE(WaitUntil([&] { return pair.ViewerClient->PauseRead(); }, std::chrono::seconds(10)));
  // Held: the relay stops reading the viewer, so the flood stalls once the kernel buffers are
  // full (spliced pages fill them more slowly than copies), and what the relay queues for the
  // host stays about 200 KiB.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::size_t before = sent.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return sent.load() == before;
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(pair.ViewerClient->PausedFor(TReadPause::Partner));
  EXPECT_LT(pair.HostClient->QueuedBytes(), kRelayPairMarks.High + 2 * 131072);

  // The host reads: everything arrives, in order, and the viewer is resumed.
  std::atomic<bool> floodDone{false};
  std::uint32_t received = 0;
  std::atomic<std::size_t> receivedBytes{0};
  TTestThread reader(
      [&] {
        std::string buffer(1 << 16, '\0');
        while (!floodDone.load() || receivedBytes.load() < sent.load()) {
          const long n = pair.Host.RecvSome(buffer.data(), buffer.size(), 10000);
          if (n <= 0) return;
          received = Crc(std::string_view(buffer.data(), static_cast<std::size_t>(n)), received);
          receivedBytes += static_cast<std::size_t>(n);
        }
      },
      [&] { pair.Host.Shutdown(); });
  EXPECT_TRUE(WaitUntil([&] { return !pair.ViewerClient->PauseRead(); }));
  stop = true;
  flood.Join();
  floodDone = true;
  reader.Join();
  std::uint32_t expected = 0;
  for (std::size_t i = 0; i < sent.load(); i += chunk.size()) expected = Crc(chunk, expected);
  EXPECT_EQ(receivedBytes.load(), sent.load());
  EXPECT_EQ(received, expected);
  ExpectPathTaken(relay);
}

// A host that goes away while its viewer floods: the viewer is closed, nothing is left in the
// I/O threads' pipes, and the pairs that follow relay intact.
TEST_P(RelayDataPaths, APartnerClosingMidStreamClosesTheSenderAndLeavesLaterPairsIntact) {
  TRelayHarness relay(true, {}, Splice());
  {
    TPairedChannels pair(relay);
    std::atomic<bool> stop{false};
    TTestThread flood(
        [&] {
          const std::string chunk = Pattern(256 * 1024, 3);
          while (!stop.load() && pair.Viewer.SendAll(chunk)) {
          }
        },
        [&] { pair.Viewer.Shutdown(); });
    std::string got;
    ASSERT_TRUE(pair.Host.RecvExact(1 << 20, got, 10000));
    pair.Host.Close();
    EXPECT_TRUE(pair.Viewer.WaitClosed(10000));
    stop = true;
    flood.Join();
  }
  for (unsigned round = 0; round < 2 * static_cast<unsigned>(relay.Kit->ThreadCount()); ++round) {
    SCOPED_TRACE(round);
    TPairedChannels pair(relay);
    constexpr std::size_t kTotal = 2u << 20;
    std::uint32_t sent = 0;
    std::thread writer([&] { sent = Pump(pair.Viewer, kTotal, 10 + round); });
    const std::uint32_t arrived = Drain(pair.Host, kTotal);
    writer.join();
    EXPECT_EQ(arrived, sent);
    EXPECT_TRUE(pair.Host.ExpectSilence(50));
  }
  ExpectPathTaken(relay);
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

// Splicing holds one pipe per I/O thread, never one per pair: many pairs leave no descriptors.
TEST(RelayData, ManyPairsLeaveNoDescriptorsBehind) {
  TRelayHarness relay(true);
  auto relayPairs = [&](int ACount) {
    for (int round = 0; round < ACount; ++round) {
      TPairedChannels pair(relay);
      const std::string bytes = Pattern(300 * 1024, static_cast<unsigned>(round));
      std::thread writer([&] { pair.Viewer.SendAll(bytes); });
      std::string got;
      EXPECT_TRUE(pair.Host.RecvExact(bytes.size(), got, 10000));
      writer.join();
      EXPECT_TRUE(got == bytes);
    }
  };
  // The I/O threads' event loops open their own descriptors on first use.
  relayPairs(relay.Kit->ThreadCount());
  const std::size_t before = OpenDescriptors();
  relayPairs(60);
  EXPECT_GT(relay.Kit->SplicedBytes(), 0u);
  // Every connection is closed by now; at most a pipe (two ends) per I/O thread was added.
  const std::size_t bound = before + 2 * static_cast<std::size_t>(relay.Kit->ThreadCount());
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() <= bound; }, std::chrono::seconds(10)))
      << OpenDescriptors() << " open, at most " << bound << " expected";
}

// What a viewer sends before its pairing waits in its input buffer, up to the input's mark; then
// it is not read. The pairing hands it all to the host, in order, and the viewer is read again.
TEST(RelayData, AViewerFloodingBeforeItsPairingIsHeldAtItsInputMarkAndThenDeliversEverything) {
  TRelayHarness relay(false);
  TPairedChannels pair(relay, false);
  constexpr std::size_t kTotal = 24u << 20;  // beyond the mark and the kernel's socket buffers
  std::uint32_t sent = 0;
  TTestThread flood([&] { sent = Pump(pair.Viewer, kTotal, 9); }, [&] { pair.Viewer.Shutdown(); });
  ASSERT_TRUE(WaitUntil([&] { return pair.ViewerClient->PausedFor(TReadPause::Input); },
                        std::chrono::seconds(10)));
  // The mark plus at most what one wake of the I/O thread reads.
  const std::size_t held = pair.ViewerClient->InputWatermark.Held();
  EXPECT_GT(held, kUnpairedInputMarks.High);
  EXPECT_LE(held, kUnpairedInputMarks.High + (256u << 10));

  pair.Pair();
  EXPECT_NE(Drain(pair.Host, kTotal), 0u);
  flood.Join();
  EXPECT_NE(sent, 0u);
  EXPECT_TRUE(WaitUntil([&] { return !pair.ViewerClient->PauseRead(); }));
  EXPECT_EQ(pair.ViewerClient->InputWatermark.Held(), 0u);
}

// A viewer that sends its last bytes and closes before its host's half of the pairing has run
// (the host's thread is busy meanwhile): they still reach the host, and then the host's close.
TEST(RelayData, AViewerClosingBeforeItsHostHasLinkedStillDeliversWhatItSent) {
  TRelayHarness relay(false);
  TPairedChannels pair(relay, false);
  auto threadOf = [](const TMyIOCPClientPtr& AClient) {
    return OnOwnThread(AClient, [](const TMyIOCPClient&) { return std::this_thread::get_id(); });
  };
  ASSERT_NE(threadOf(pair.ViewerClient), threadOf(pair.HostClient));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pair.HostClient->Post([released] { released.wait_for(std::chrono::seconds(10)); });
  ASSERT_TRUE(relay.Manager->PairClients(pair.ViewerClient, pair.HostClient));
  ASSERT_TRUE(WaitUntil([&] { return pair.ViewerClient->State() == TChannelStep::Paired; }));
  const std::string last = Pattern(300 * 1024, 4);
  ASSERT_TRUE(pair.Viewer.SendAll(last));
  pair.Viewer.Close();
  const bool ended = WaitUntil([&] { return pair.ViewerClient->Closing(); });
  release.set_value();
  ASSERT_TRUE(ended);
  std::string got;
  EXPECT_TRUE(pair.Host.RecvExact(last.size(), got, 10000));
  EXPECT_TRUE(got == last) << got.size() << " of " << last.size() << " bytes";
  EXPECT_TRUE(pair.Host.WaitClosed(10000));
}

TEST(RelayData, ClosingOneSideClosesThePartner) {
  TRelayHarness relay(false);
  TPairedChannels pair(relay);
  auto& serv = relay.Manager->ServThread();
  pair.Host.Close();
  ASSERT_TRUE(WaitUntil([&] { return pair.HostClient->Removed(); }));
  serv.RunCycle(TTickSource::Now());  // partner marked closing, and unlinked on its own thread
  EXPECT_TRUE(pair.ViewerClient->Closing());
  EXPECT_TRUE(WaitUntil([&] {
    return OnOwnThread(pair.ViewerClient, [](const TMyIOCPClient& AClient) {
             return AClient.HasPeerClient();
           }) == false;
  }));
  serv.RunCycle(TTickSource::Now());  // closes the partner
  EXPECT_TRUE(pair.Viewer.WaitClosed(3000));
  pair.Viewer.Close();  // the viewer's end, which the relay waits for after its own
  ASSERT_TRUE(WaitUntil([&] { return pair.ViewerClient->Removed(); }));
  serv.RunCycle(TTickSource::Now());
  serv.RunCycle(TTickSource::Now());
  EXPECT_EQ(relay.WorkCount(), 0u);
}

// A console's close, a maintenance close and the partner's data reach one connection from three
// threads at once, round after round: whatever their order, the pair ends as it would on one
// thread (the viewer closed, the pair unlinked, the host closed after it, both connections out of
// the lists). Run under ThreadSanitizer, it also shows that they touch nothing unguarded.
TEST(RelayData, AConsoleCloseAMaintenanceCloseAndPartnerDataAtOnceEndThePairAsOnOneThread) {
  TRelayHarness relay(false);
  auto cycle = [&] { relay.Manager->ServThread().RunCycle(TTickSource::Now()); };
  for (unsigned round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    TPairedChannels pair(relay);
    const auto viewer = pair.ViewerClient;
    const std::string bytes = Pattern(64 * 1024, round);
    std::atomic<int> ready{0};
    auto together = [&] {
      ++ready;
      while (ready.load() < 3) std::this_thread::yield();
    };
    {
      TTestThread console([&] {
        together();
        viewer->Disconnect();
      });
      TTestThread maintenance([&] {
        together();
        viewer->MarkClosing();
        cycle();
      });
      TTestThread partner(
          [&] {
            together();
            pair.Host.SendAll(bytes);
          },
          [&] { pair.Host.Shutdown(); });
    }
    EXPECT_TRUE(pair.Viewer.WaitClosed(5000));
    EXPECT_TRUE(pair.Host.WaitClosed(5000));
    // The peers end their sides, which the relay waits for after its own.
    pair.Viewer.Close();
    pair.Host.Close();
    EXPECT_TRUE(WaitUntil([&] {
      cycle();
      return relay.WorkCount() == 0;
    })) << relay.WorkCount()
        << " connections left in the work list";
  }
}

}  // namespace
}  // namespace tarvox
