#pragma once
// TarvoxAdmin without a window: runs one command against the server's administration channel
// and ends. It needs no display; errors go to standard error.
#include <string>
#include <vector>

namespace tarvox {

// Exit statuses of the command mode.
inline constexpr int kCommandDone = 0;
inline constexpr int kCommandFailed = 1;  // refused or failed
inline constexpr int kCommandUsage = 2;

// Runs the command of argv (the program's own arguments) in a core application of its own.
int RunCommandLineConsole(int argc, char* argv[]);

}  // namespace tarvox
