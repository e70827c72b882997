#include "LoadPump.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "LoadNet.h"
#include "PeerWire.h"

namespace tarvox::peers {

namespace {

// The period has to stay a multiple of 8, because the generator fills it in 8-byte words.
constexpr std::size_t kPatternPeriod = 1 << 20;
constexpr std::size_t kChunk = 256 * 1024;

// The pattern, extended by one chunk so that any chunk starting inside a period is contiguous.
const std::string& Pattern() {
  // Built once, on the first call. The fixed seed gives the same bytes in every run, so sender and
  // receiver agree even in different processes.
  static const std::string pattern = [] {
    std::string bytes(kPatternPeriod + kChunk, '\0');
    std::mt19937_64 random(20260101);
    for (std::size_t i = 0; i < kPatternPeriod; i += 8) {
      const std::uint64_t word = random();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    // The first chunk is repeated behind the period. The highest offset, 1048575, plus a chunk of
    // 262144 still lies within the 1310720 bytes, so send and memcmp need no wrap-around.
    std::memcpy(bytes.data() + kPatternPeriod, bytes.data(), kChunk);
    return bytes;
  }();
  return pattern;
}

struct TEndState {
  TLoadPumpEnd End;
  std::uint64_t Sent = 0;
  std::uint64_t Received = 0;
  std::uint32_t Interest = 0;
};

// Epoll reports a ready socket again on each wait, so an end that has sent its share must drop
// EPOLLOUT or the loop would spin on a writable socket. A result of 0 means the end is finished.
std::uint32_t WantedEvents(const TEndState& AState) {
  std::uint32_t events = 0;
  if (AState.Sent < AState.End.SendBytes) events |= EPOLLOUT;
  if (AState.Received < AState.End.RecvBytes) events |= EPOLLIN;
  return events;
}

// One send; false on a failed socket.
bool SendSome(TEndState& AState) {
  const std::string& pattern = Pattern();
  // Sent is the stream position: after 1048676 bytes the next chunk starts at offset 100.
  const std::size_t offset = AState.Sent % kPatternPeriod;
  const std::size_t size =
      static_cast<std::size_t>(std::min<std::uint64_t>(AState.End.SendBytes - AState.Sent, kChunk));
  const ssize_t sent =
      ::send(AState.End.Fd, pattern.data() + offset, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent > 0) AState.Sent += static_cast<std::uint64_t>(sent);
  // A full socket buffer or an interrupted call is no failure; Sent stays put and the next event
  // tries again.
  return sent > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Reads what is there and checks it; an error text on failure, empty otherwise.
std::string ReceiveSome(TEndState& AState, std::string& ABuffer) {
  const std::string& pattern = Pattern();
  // At most four chunks, 1 MiB, are taken per event, so one busy socket cannot hold up the others.
  for (int round = 0; round < 4; ++round) {
    const std::uint64_t left = AState.End.RecvBytes - AState.Received;
    // This has to come before recv, since a request for 0 bytes would return 0 and look like a
    // closed peer.
    if (left == 0) return {};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
    const ssize_t got = ::recv(AState.End.Fd, ABuffer.data(), want, MSG_DONTWAIT);
    if (got == 0) return "peer closed after " + std::to_string(AState.Received) + " bytes";
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
      return std::string("receive failed: ") + std::strerror(errno);
    }
    const std::size_t offset = AState.Received % kPatternPeriod;
    // A recv may end anywhere, so the comparison covers just the bytes that came, starting at the
    // position reached so far.
    if (std::memcmp(ABuffer.data(), pattern.data() + offset, static_cast<std::size_t>(got)) != 0) {
      return "bytes differ near offset " + std::to_string(AState.Received);
    }
    AState.Received += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace

TLoadPumpResult LoadPump(const std::vector<TLoadPumpEnd>& AEnds, int ATimeoutMs) {
  TLoadPumpResult result;
  Pattern();  // built before the clock starts
  std::vector<TEndState> states;
  // Epoll keeps pointers to these elements, so the vector must not grow once the registration
  // below has begun.
  for (const auto& end : AEnds) states.push_back(TEndState{end});
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::size_t active = 0;
  for (auto& state : states) {
    LoadSetNonBlocking(state.End.Fd, true);
    state.Interest = WantedEvents(state);
    // An end with nothing to send or receive is not registered and does not count as active; with
    // only such ends the result is Ok at once.
    if (state.Interest == 0) continue;
    epoll_event event{};
    event.events = state.Interest;
    event.data.ptr = &state;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, state.End.Fd, &event);
    ++active;
  }
  std::string buffer(kChunk, '\0');
  const std::int64_t start = LoadNowUs();
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  epoll_event events[64];
  while (active > 0 && result.Error.empty()) {
    const std::int64_t left = deadline - LoadNowMs();
    if (left <= 0) {
      result.Error = "time limit reached";
      break;
    }
    // An interrupted wait returns -1, which skips the event loop and leads back to the deadline
    // check.
    const int count =
        ::epoll_wait(epoll, events, 64, static_cast<int>(std::min<std::int64_t>(left, 200)));
    for (int i = 0; i < count && result.Error.empty(); ++i) {
      auto& state = *static_cast<TEndState*>(events[i].data.ptr);
      if ((events[i].events & EPOLLOUT) && !SendSome(state)) result.Error = "send failed";
      // EPOLLERR and EPOLLHUP arrive without being asked for. While bytes are still due, recv
      // turns them into a precise error text; an end that has received its share treats only
      // EPOLLERR as a failure.
      if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
        if (state.Received < state.End.RecvBytes)
          result.Error = ReceiveSome(state, buffer);
        else if (events[i].events & EPOLLERR)
          result.Error = "socket error";
      }
      const std::uint32_t wanted = WantedEvents(state);
      if (wanted == state.Interest) continue;
      state.Interest = wanted;
      epoll_event event{};
      event.events = wanted;
      event.data.ptr = &state;
      ::epoll_ctl(epoll, wanted ? EPOLL_CTL_MOD : EPOLL_CTL_DEL, state.End.Fd, &event);
      // Each end is counted down once: after its removal from epoll it gets no more events.
      if (wanted == 0) --active;
    }
  }
  result.ElapsedUs = LoadNowUs() - start;
  for (const auto& state : states) result.BytesReceived += state.Received;
  result.Ok = result.Error.empty();
  ::close(epoll);
  return result;
}

namespace {

void SetBlockingWithTimeout(int AFd, int ATimeoutMs) {
  LoadSetNonBlocking(AFd, false);
  // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval limit{ATimeoutMs / 1000, (ATimeoutMs % 1000) * 1000};
  ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(AFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

}  // namespace

std::vector<std::int64_t> LoadPingPong(int AClientFd, int AEchoFd, int ACount, int ASize,
                                       int ATimeoutMs) {
  SetBlockingWithTimeout(AClientFd, ATimeoutMs);
  SetBlockingWithTimeout(AEchoFd, ATimeoutMs);
  const auto size = static_cast<std::size_t>(ASize);
  std::thread echo([AEchoFd, ACount, size] {
    std::string message(size, '\0');
    for (int i = 0; i < ACount; ++i) {
      if (!wire::RecvAll(AEchoFd, message.data(), size) || !wire::SendAll(AEchoFd, message)) {
        return;
      }
    }
  });
  std::vector<std::int64_t> trips;
  trips.reserve(static_cast<std::size_t>(ACount));
  std::string message(Pattern().substr(0, size));
  std::string answer(size, '\0');
  const std::int64_t deadline = LoadNowMs() + ATimeoutMs;
  for (int i = 0; i < ACount && LoadNowMs() < deadline; ++i) {
    const std::int64_t start = LoadNowUs();
    if (!wire::SendAll(AClientFd, message) || !wire::RecvAll(AClientFd, answer.data(), size) ||
        answer != message) {
      break;
    }
    trips.push_back(LoadNowUs() - start);
  }
  // An early stop leaves the echo waiting: a shutdown of the client side ends it.
  if (static_cast<int>(trips.size()) < ACount) ::shutdown(AClientFd, SHUT_RDWR);
  echo.join();
  return trips;
}

}  // namespace tarvox::peers
