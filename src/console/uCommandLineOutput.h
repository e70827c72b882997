#pragma once
// What the command mode prints: the connection lists as an aligned table with the window's
// columns or as JSON, and the server configuration's values as JSON.
#include <string>

#include "uAdminCommands.h"
#include "InternetIdSettings.h"

namespace tarvox {

// The window's columns (#, ID, IP, Computer; the active list also Read and Written), one row per
// channel in the server's order, padded to the widest cell; numbers are right-aligned.
std::string ChannelTable(const TMyIOCPClientInfoList& AList, bool AActive);

// A JSON array with one object per channel: number, id, internet_id, ip, computer, kind,
// bytes_read, bytes_written. ACompact: on one line (for --watch).
std::string ChannelJson(const TMyIOCPClientInfoList& AList, bool ACompact);

// The configuration's values by their document names, typed (Booleans, numbers, the filter
// lists as arrays, the PIN as its text); never the private key.
std::string ConfigJson(const TInetIdConfigSettings& AConfig);

}  // namespace tarvox
