#pragma once
// A single-threaded epoll engine that plays many relay peers at once: host idle channels that
// count keep-alives and answer code 5 by opening a data channel, host data channels that wait for
// code 1 and then for the first relayed byte, viewers that ask for a host and send a first byte
// once told where it is, and hello probes (connect, hello, code 1, close). Connections come from
// many loopback source addresses and are opened at a bounded pace; every run is bounded in time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvox::peers {

struct TLoadEngineOptions {
  std::string Dest = "127.0.0.1";
  std::uint16_t Port = 0;
  // Source addresses used in turn (127.0.0.2 onwards).
  int SourceCount = 32;
  int FirstSource = 0;
  // Connections that may be connecting or waiting for their first answer at once.
  int MaxInFlight = 256;
  // Host idle channels answer code 5 by opening a data channel.
  bool AnswerConnect = true;
  // An idle channel that the server closes at once, before anything came on it (a server that
  // holds all it may refuses it so), is opened again up to this many times, as a host tries
  // again: behind a port that several nodes share, the new source port may reach another node.
  int IdleRetries = 0;
};

struct TLoadCounters {
  std::int64_t ConnectFailures = 0;  // socket, bind or connect failed
  std::int64_t IdleOpen = 0;         // idle channels whose hello went out
  std::int64_t IdleDropped = 0;      // idle channels the server closed
  std::int64_t IdleRefused = 0;      // idle channels closed at once and opened again
  std::int64_t KeepAlives = 0;       // code 3 frames on idle channels
  std::int64_t ConnectRequests = 0;  // code 5 frames on idle channels
  std::int64_t DataReady = 0;        // data channels answered with code 1
  std::int64_t ViewersTold = 0;      // viewers that got codes 1 and 7
  std::int64_t ViewersRefused = 0;   // viewers closed before codes 1 and 7
  std::int64_t Pairings = 0;         // data channels that received a relayed byte
  std::int64_t HelloAnswers = 0;     // hello probes answered with code 1
  std::int64_t ProtocolErrors = 0;   // frames that did not parse or were unexpected

  // Hello probes that got their answer or ended without one.
  std::int64_t HelloProbesEnded() const { return HelloAnswers + ConnectFailures + ProtocolErrors; }
};

class TLoadEngine {
 public:
  explicit TLoadEngine(TLoadEngineOptions AOptions);
  ~TLoadEngine();
  TLoadEngine(const TLoadEngine&) = delete;
  TLoadEngine& operator=(const TLoadEngine&) = delete;

  // Queue peers; they are opened while the engine runs, at most MaxInFlight at a time.
  void AddIdleHost(const std::string& AId);
  void AddViewer(const std::string& AViewerId, const std::string& AHostId);
  void AddHelloProbe(const std::string& AId);

  // Runs until ADone returns true (checked after every batch of events) or ATimeoutMs passes.
  // Returns ADone's last answer.
  bool RunUntil(const std::function<bool()>& ADone, int ATimeoutMs);
  void RunFor(int AMs);

  // Closes every connection of the role "viewer", "data" or "probe" (idle channels stay).
  void CloseTransient();
  // Closes everything.
  void CloseAll();

  const TLoadCounters& Counters() const { return FCounters; }
  std::size_t OpenConnections() const;
  std::size_t Queued() const;
  // Microseconds from a hello probe's connect to its code 1.
  const std::vector<std::int64_t>& HelloLatenciesUs() const { return FHelloLatencies; }
  // Microseconds from a viewer's hello to the first byte its host's data channel received.
  const std::vector<std::int64_t>& PairingLatenciesUs() const { return FPairingLatencies; }
  // Monotonic microseconds of the first viewer hello and the last pairing.
  std::int64_t FirstViewerHelloUs() const { return FFirstViewerHello; }
  std::int64_t LastPairingUs() const { return FLastPairing; }

 private:
  struct TConn;
  enum class TRole { IdleHost, DataHost, Viewer, Probe };

  void Enqueue(TRole ARole, const std::string& AId, const std::string& AConnectTo);
  void StartQueued();
  // Takes AConn among the open connections and starts it; one that cannot start is counted and
  // closed.
  void Open(std::unique_ptr<TConn> AConn);
  bool Start(TConn& AConn);
  void OnEvent(TConn& AConn, std::uint32_t AEvents);
  void OnConnected(TConn& AConn);
  void OnReadable(TConn& AConn);
  void Process(TConn& AConn);
  void ProcessIdle(TConn& AConn);
  void ProcessData(TConn& AConn);
  void ProcessViewer(TConn& AConn);
  void ProcessProbe(TConn& AConn);
  void Write(TConn& AConn, const std::string& ABytes);
  void Flush(TConn& AConn);
  void Close(TConn& AConn, bool AByPeer);
  // An idle channel the server closed: opened again when it was refused at once and may try
  // again; counted as dropped otherwise.
  void IdleClosedByServer(const TConn& AConn);
  void ReleaseSlot(TConn& AConn);
  void Reap();

  TLoadEngineOptions FOptions;
  int FEpoll = -1;
  int FNextSource = 0;
  int FInFlight = 0;
  std::vector<std::unique_ptr<TConn>> FQueue;  // not yet started, oldest first
  std::size_t FQueueHead = 0;
  std::unordered_map<TConn*, std::unique_ptr<TConn>> FOpen;
  std::vector<TConn*> FDead;
  std::unordered_map<std::string, std::int64_t> FViewerHelloByHost;
  TLoadCounters FCounters;
  std::vector<std::int64_t> FHelloLatencies;
  std::vector<std::int64_t> FPairingLatencies;
  std::int64_t FFirstViewerHello = 0;
  std::int64_t FLastPairing = 0;
};

}  // namespace tarvox::peers
