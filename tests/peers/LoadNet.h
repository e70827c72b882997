#pragma once
// Sockets of the load tools. Loopback only: every address they bind or connect to lies in
// 127.0.0.0/8, and anything else is refused before a socket is made. Many source addresses
// (127.0.0.2, 127.0.0.3, ...) spread thousands of connections over separate port ranges.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvox::peers {

// True for a dotted IPv4 address inside 127.0.0.0/8.
bool IsLoopbackAddress(std::string_view AAddress);

// The AIndex-th source address: 127.0.0.2, 127.0.0.3, ... 127.0.0.254, 127.0.1.2, ...
std::string LoadSourceAddress(int AIndex);

// A TCP connection from ASource (any port) to ADest:APort with TCP_NODELAY. Non-blocking sockets
// return while the connect is in progress. -1 (errno set) on failure or a non-loopback address.
int LoadConnect(std::string_view ASource, std::string_view ADest, std::uint16_t APort,
                bool ANonBlocking);
// A listener on 127.0.0.1 (APort 0: any free port, written back). -1 on failure.
int LoadListen(std::uint16_t& APort, int ABacklog = 4096);
// A TCP port free on every address, IPv4 and IPv6, below the range of ports the kernel gives
// outgoing connections (so none of them takes it before a server binds it), and reserved for this
// process's life, so that tests running side by side never pick the same one; 0 when none is
// found.
std::uint16_t LoadFreePort();
// True when something accepts connections on 127.0.0.1:APort.
bool LoadPortOpen(std::uint16_t APort);

void LoadSetNonBlocking(int AFd, bool AOn);
void LoadSetBuffers(int AFd, int ABytes);

// Blocking helpers with a time limit in milliseconds (poll based, any socket mode).
bool LoadSendAll(int AFd, std::string_view AData, int ATimeoutMs);
// Reads exactly ACount bytes into AOut (appended); false on close, error or time-out.
bool LoadRecvExact(int AFd, std::string& AOut, std::size_t ACount, int ATimeoutMs);
// Reads what is there (waiting at most ATimeoutMs for the first byte); appends to AOut. Returns
// the count, 0 on orderly close, -1 on error or time-out.
long LoadRecvSome(int AFd, std::string& AOut, int ATimeoutMs);

// Milliseconds and microseconds of the monotonic clock.
std::int64_t LoadNowMs();
std::int64_t LoadNowUs();

}  // namespace tarvox::peers
