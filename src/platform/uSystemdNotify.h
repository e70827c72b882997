#pragma once
// Status reports to systemd (Type=notify units): "READY=1" once the server listens,
// "STOPPING=1" when it begins to stop. Without libsystemd, or outside systemd, nothing is sent.
#include <string>

namespace tarvox {

// Sends AState (e.g. "READY=1"); false when nothing was sent.
bool NotifyServiceManager(const std::string& AState);

}  // namespace tarvox
