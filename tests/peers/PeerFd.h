#pragma once
// A file descriptor owned alone: closed by Reset and by the destructor, moved but never copied, so
// a peer holding one needs neither a destructor nor a word about copies.
#include <unistd.h>

#include <utility>

namespace tarvox::peers {

class TPeerFd {
 public:
  TPeerFd() = default;
  explicit TPeerFd(int AFd) : FFd(AFd) {}
  TPeerFd(TPeerFd&& AOther) noexcept : FFd(std::exchange(AOther.FFd, -1)) {}
  TPeerFd& operator=(TPeerFd&& AOther) noexcept {
    Reset(std::exchange(AOther.FFd, -1));
    return *this;
  }
  ~TPeerFd() { Reset(); }

  int Get() const { return FFd; }
  bool IsOpen() const { return FFd >= 0; }
  // Closes the descriptor held (when one is) and holds AFd instead.
  void Reset(int AFd = -1) {
    if (FFd >= 0 && FFd != AFd) ::close(FFd);
    FFd = AFd;
  }

 private:
  int FFd = -1;
};

}  // namespace tarvox::peers
