#pragma once
// A listening local (Unix stream) socket on a listener thread of its own (uListenerThread), for
// the server's local channels. Start replaces a socket left by an earlier run; the socket's file
// is created by bind with its final mode, so no peer ever finds it with another. Stop joins the
// thread, closes the socket and removes its file.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "uListenerThread.h"

struct sockaddr_un;

namespace tarvox {

class TUnixListener {
 public:
  // Gets each accepted connection (close-on-exec) and owns it from then on.
  using TOnAccept = std::function<void(int AFd, const std::stop_token& AStop)>;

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
  const std::filesystem::path FPath;
  std::unique_ptr<TListenerThread> FListener;
};

}  // namespace tarvox
