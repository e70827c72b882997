/*
 * Runs each administration session on its own thread and supplies the socket reads, writes and
 * message loop such a session needs. Start passes the descriptor to the new thread, which closes
 * it after the body and then marks the session done; Reap later joins it and frees its place.
 * StopAll wakes the threads by stop request and socket shutdown, then joins them.
 */
#include "uAdminSessions.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ExceptionLogFilter.h"
#include "uSettingsThread.h"
#include "uTickSource.h"

namespace tarvox {

struct TAdminSessions::TSession {
  std::mutex FdLock;  // the fd is shut down by StopAll and closed by the thread, never both at once
  // Set to -1 once closed, so that StopAll cannot shut down a descriptor number the system has
  // since given to something else.
  int Fd = -1;
  std::atomic<bool> Done{false};
  std::jthread Thread;
};

TAdminSessions::TAdminSessions(std::size_t AMaxSessions) : FMaxSessions(AMaxSessions) {}

TAdminSessions::~TAdminSessions() { StopAll(); }

void TAdminSessions::Reap() {
  for (auto it = FSessions.begin(); it != FSessions.end();) {
    if ((*it)->Done.load()) {
      if ((*it)->Thread.joinable()) (*it)->Thread.join();
      it = FSessions.erase(it);
    } else {
      ++it;
    }
  }
}

bool TAdminSessions::Start(int AFd, std::function<void(int, std::stop_token)> ABody) {
  std::lock_guard lock(FLocker);
  Reap();
  // AFd is closed on refusal too, so the caller must not touch it after Start, whatever the
  // result.
  if (FStopping || FSessions.size() >= FMaxSessions) {
    ::close(AFd);
    return false;
  }
  auto session = std::make_shared<TSession>();
  session->Fd = AFd;
  // A plain pointer, because a thread owning its own session could be the last to free it and
  // would then join itself. The list, or StopAll's local copy, keeps the session alive until the
  // join.
  TSession* raw = session.get();
  session->Thread = std::jthread([raw, body = std::move(ABody)](std::stop_token AStop) {
    RunGuarded("administration session", [&] { body(raw->Fd, AStop); });
    std::lock_guard fdLock(raw->FdLock);
    ::close(raw->Fd);
    raw->Fd = -1;
    raw->Done = true;
  });
  FSessions.push_back(std::move(session));
  return true;
}

void TAdminSessions::StopAll() {
  std::list<std::shared_ptr<TSession>> sessions;
  {
    std::lock_guard lock(FLocker);
    FStopping = true;
    for (auto& session : FSessions) {
      session->Thread.request_stop();
      // Wakes a blocked read; the fd itself is closed by the session thread.
      std::lock_guard fdLock(session->FdLock);
      if (session->Fd >= 0) ::shutdown(session->Fd, SHUT_RDWR);
    }
    // Taken out of the pool so that the joins run without FLocker; a session calling Count would
    // otherwise deadlock with them.
    sessions.swap(FSessions);
  }
  for (auto& session : sessions)
    if (session->Thread.joinable()) session->Thread.join();
  std::lock_guard lock(FLocker);
  FStopping = false;
}

std::size_t TAdminSessions::Count() {
  std::lock_guard lock(FLocker);
  Reap();
  return FSessions.size();
}

bool ReadExactFd(int AFd, std::string& AOut, std::size_t ACount, unsigned ATimeoutMs,
                 const std::stop_token& AStop) {
  return ReadExactFdUntil(AFd, AOut, ACount, TTickSource::Now() + ATimeoutMs, AStop);
}

bool ReadExactFdUntil(int AFd, std::string& AOut, std::size_t ACount, std::uint64_t ADeadline,
                      const std::stop_token& AStop) {
  constexpr std::uint64_t kLookEveryMs = 100;
  AOut.clear();
  AOut.reserve(ACount);
  char buffer[16384];
  while (AOut.size() < ACount) {
    if (AStop.stop_requested()) return false;
    const std::uint64_t now = TTickSource::Now();
    if (now >= ADeadline) return false;
    pollfd pfd{AFd, POLLIN, 0};
    // Sleeps in slices so that a stop request is seen soon: with 250 ms left it waits up to 100,
    // 100 and 50 ms.
    int rc = ::poll(&pfd, 1, static_cast<int>(std::min(ADeadline - now, kLookEveryMs)));
    if (rc < 0 && errno != EINTR) return false;
    if (rc <= 0) continue;
    // Asks for no more than is missing, so bytes that follow the field stay in the socket for the
    // next reader.
    std::size_t want = std::min(sizeof(buffer), ACount - AOut.size());
    ssize_t n = ::recv(AFd, buffer, want, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    AOut.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool WriteAllFd(int AFd, std::string_view AData) {
  std::size_t done = 0;
  while (done < AData.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = ::send(AFd, AData.data() + done, AData.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ServeAdminTransport(TMsgTransportThread::TChannelKind AKind, int AFd,
                         const TMySettingsProcessorEvent& AProcessor, const std::stop_token& AStop,
                         TTransportTimings ATimings) {
  TMsgTransportThread transport(AKind, AFd, ATimings);
  transport.Start();
  AdminTransportList().Add(&transport);
  std::uint32_t code = 0;
  std::string data;
  while (!AStop.stop_requested() && !transport.Terminated()) {
    // An unsuccessful wait goes back to the loop condition, where a stop or a terminated transport
    // is noticed.
    if (!transport.WaitRead(code, data, 200)) continue;
    if (AProcessor) AProcessor(code, data, transport);
  }
  AdminTransportList().Remove(&transport);
  transport.Terminate();
  transport.WaitFor();
}

}  // namespace tarvox
