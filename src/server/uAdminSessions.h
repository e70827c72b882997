#pragma once
// The administration server's sessions. Every authenticated console, local or TCP, is one
// asynchronous TMessageSession on the administration's own io_context (one thread for the whole
// administration, off the relay's loops); the command table, and the openings and logins before a
// session, run there too.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MessageTransport.h"
#include "uQXSProtocol.h"

namespace tarvox {

// The administration command processor: ACode, the payload (may be changed by the processor) and
// the session on which to answer. Runs on the administration's context.
using TMySettingsProcessorEvent =
    std::function<void(std::uint32_t ACode, std::string& AData, TMessageSession& ASession)>;

// The administration's io_context, run by one thread of its own from the first use to the end of
// the program.
boost::asio::io_context& AdminContext();
// Runs AWork on the administration's context and returns when it has run (at once when called
// there).
void RunInAdminContext(const std::function<void()>& AWork);

// The sessions of all authenticated consoles, local and TCP. A session is filed when its opening
// (and login) is done and taken out when it ends, so a broadcast never meets an ended session.
class TAdminSessionList {
 public:
  void Add(const std::shared_ptr<TMessageSession>& ASession);
  void Remove(const TMessageSession* ASession);
  // Queues the record on every listed session.
  void Broadcast(std::uint32_t ACode, std::string_view AData);
  std::size_t Count();
  // Ends every listed session (the server stops).
  void CloseAll();
  // Lets go of every listed session without ending it: at exit, once the administration's thread
  // has stopped and while its context still exists, which the sessions' sockets and timers need.
  void Release();

 private:
  std::mutex FLocker;
  std::vector<std::shared_ptr<TMessageSession>> FList;
};

TAdminSessionList& AdminSessionList();
// Sends the record to every connected console.
void BroadcastToConsoles(std::uint32_t ACode, std::string_view AData);

// Starts the session of a console whose opening (and login) is done, on the administration's
// context (call it there): files it in AdminSessionList, writes AGreeting (the last bytes of the
// opening) first, hands every record to AProcessor, and takes it out of the list when it ends
// (then AOnEnded runs, on the context).
std::shared_ptr<TMessageSession> StartAdminSession(TSessionStream AStream, TFraming AFraming,
                                                   TMySettingsProcessorEvent AProcessor,
                                                   std::string AGreeting = {},
                                                   std::function<void()> AOnEnded = {});
// Reads the 4-byte opening of a new peer of a local socket within ATimeoutMs, then calls AThen on
// the administration's context with the socket and the bytes (nullopt when the peer closed,
// failed or took too long).
using TOnOpening =
    std::function<void(TMessageSession::TSocket& ASocket, std::optional<std::string> AOpening)>;
void ReadOpening(TMessageSession::TSocket ASocket, unsigned ATimeoutMs, TOnOpening AThen);
bool WriteAllFd(int AFd, std::string_view AData);

}  // namespace tarvox
