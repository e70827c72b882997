#pragma once
// A listening local (Unix stream) socket on the administration's context (uAdminSessions), for
// the server's local channels. Start replaces a socket left by an earlier run; the socket's file
// appears at its path with its final mode, so no peer ever finds it with another. The listener
// waits for readiness and then accepts with accept4, so accepted descriptors are close-on-exec
// from the start. Stop closes the socket and removes its file.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct sockaddr_un;

namespace tarvox {

class TUnixListener {
 public:
  // Gets each accepted connection (close-on-exec) on the administration's context, and owns it
  // from then on. AListening stays true until Stop: work that goes on for the connection after
  // the call (its opening exchange) looks at it on the context before each step, so that nothing
  // of a stopped listener runs after Stop has returned.
  using TOnAccept = std::function<void(int AFd, const std::shared_ptr<const bool>& AListening)>;

  explicit TUnixListener(std::filesystem::path APath) : FPath(std::move(APath)) {}
  ~TUnixListener() { Stop(); }
  TUnixListener(const TUnixListener&) = delete;
  TUnixListener& operator=(const TUnixListener&) = delete;

  // Stops a running listener, then creates the socket with AMode and starts accepting. False when
  // the socket cannot be made; AError (when given) then says why ("path too long: <path>" or
  // "<path>: <system error>").
  bool Start(mode_t AMode, int ABacklog, TOnAccept AOnAccept, std::string* AError = nullptr);
  void Stop();
  const std::filesystem::path& Path() const { return FPath; }

  // The address of a socket path; false when the path does not fit.
  static bool MakeAddress(const std::filesystem::path& APath, sockaddr_un& AAddr);

 private:
  struct TState;
  static void WaitForPeer(const std::shared_ptr<TState>& AState);

  const std::filesystem::path FPath;
  std::shared_ptr<TState> FState;  // shared with the handler that waits for a peer
};

}  // namespace tarvox
