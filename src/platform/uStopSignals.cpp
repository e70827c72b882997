#include "uStopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tarvox {
namespace {

volatile sig_atomic_t gWakeFd = -1;
struct sigaction gOldTerm, gOldInt, gOldPipe;

void OnStopSignal(int ASignal) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(ASignal);
  if (gWakeFd >= 0 && write(gWakeFd, &byte, 1) < 0) {
    // The pipe is full: a stop is already on its way.
  }
  errno = saved;
}

}  // namespace

TStopSignals::TStopSignals() {
  if (gWakeFd >= 0) throw std::logic_error("TStopSignals exists already");
  if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  // The reading end blocks; the handler's end must never block.
  fcntl(FPipe[0], F_SETFL, fcntl(FPipe[0], F_GETFL) & ~O_NONBLOCK);
  gWakeFd = FPipe[1];
  FWatcher = std::thread([this] {
    unsigned char byte = 0;
    for (;;) {
      ssize_t got = read(FPipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || byte == 0) return;  // byte 0: the destructor's wake-up
      int expected = 0;
      FSignal.compare_exchange_strong(expected, byte);
      FSource.request_stop();
    }
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &gOldTerm);
  sigaction(SIGINT, &action, &gOldInt);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &gOldPipe);
}

TStopSignals::~TStopSignals() {
  sigaction(SIGTERM, &gOldTerm, nullptr);
  sigaction(SIGINT, &gOldInt, nullptr);
  sigaction(SIGPIPE, &gOldPipe, nullptr);
  gWakeFd = -1;
  unsigned char zero = 0;
  // A zero byte ends the watcher; if the pipe is full, the watcher is reading and room comes.
  while (write(FPipe[1], &zero, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
  }
  FWatcher.join();
  close(FPipe[0]);
  close(FPipe[1]);
}

}  // namespace tarvox
