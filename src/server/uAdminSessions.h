#pragma once
// The threads that serve administration sessions (TCP and local socket alike): one thread per
// connected console, with a cap on how many run at once so that unauthenticated peers cannot make
// the server start threads without bound. Also the message loop that every authenticated session
// runs, handing each record to the command processor.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "MessageTransport.h"
#include "uQXSProtocol.h"

namespace tarvox {

// The administration command processor: ACode, the payload (ACode's data, may be changed by the
// processor) and the session on which to answer.
using TMySettingsProcessorEvent =
    std::function<void(std::uint32_t ACode, std::string& AData, TMsgTransportThread& ATransport)>;

class TAdminSessions {
 public:
  // The default cap of one pool; the server keeps one pool per channel kind, so that peers of
  // one kind can never take every slot of the other.
  static constexpr std::size_t kDefaultMaxSessions = 32;

  explicit TAdminSessions(std::size_t AMaxSessions = kDefaultMaxSessions);
  ~TAdminSessions();  // StopAll
  TAdminSessions(const TAdminSessions&) = delete;
  TAdminSessions& operator=(const TAdminSessions&) = delete;

  // Runs ABody on a new thread that owns AFd (closed when the body returns). When the cap is
  // reached or the pool is stopping, AFd is closed at once and the result is false.
  bool Start(int AFd, std::function<void(int AFd, std::stop_token AStop)> ABody);
  // Asks every session to end (stop request and a shutdown of its socket) and waits for them.
  void StopAll();
  std::size_t Count();

 private:
  struct TSession;
  void Reap();  // joins the threads of sessions that have ended (FLocker held)

  const std::size_t FMaxSessions;
  std::mutex FLocker;
  std::list<std::shared_ptr<TSession>> FSessions;
  bool FStopping = false;
};

// Waits for exactly ACount bytes on a blocking socket, looking at AStop every 100 ms and giving
// up after ATimeoutMs without completion. False on time-out, close, error or stop.
bool ReadExactFd(int AFd, std::string& AOut, std::size_t ACount, unsigned ATimeoutMs,
                 const std::stop_token& AStop);
// The same up to a deadline on the tick source (TTickSource::Now()).
bool ReadExactFdUntil(int AFd, std::string& AOut, std::size_t ACount, std::uint64_t ADeadline,
                      const std::stop_token& AStop);
bool WriteAllFd(int AFd, std::string_view AData);

// Steps after authentication, shared by both channels: wraps AFd in a transport of AKind, files
// it in AdminTransportList, hands every record to AProcessor until the peer goes or AStop is
// requested, then removes the transport from the list before it is freed.
void ServeAdminTransport(TMsgTransportThread::TChannelKind AKind, int AFd,
                         const TMySettingsProcessorEvent& AProcessor, const std::stop_token& AStop,
                         TTransportTimings ATimings = {});

}  // namespace tarvox
