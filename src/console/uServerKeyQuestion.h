#pragma once
// The console window's check of a server's administration key: a remembered key must match; an
// unknown one is shown to the user, once, in a question box ("mbServerKey") and remembered when
// trusted. The question is asked on the window's thread while the connection thread waits for
// the answer (or for its own end, so a window that closes meanwhile never deadlocks).
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace tarvox {

// True when the user trusts AFingerprint for AServer.
bool AskTrustServerKey(QWidget* AParent, const QString& AServer, const QString& AFingerprint);
// Why a session ended for its key (AText, which shows AFingerprint), in a warning box
// ("mbServerKeyRefused").
void ShowServerKeyWarning(QWidget* AParent, const QString& AText, const QString& AFingerprint);

// The check of a connection to AServer (TServerKeyTrust::ServerName), asking over AWindow, on the
// window's thread through ARunOnWindowThread; it gives up when AGivenUp says the connection is
// closing.
std::function<std::int64_t(const std::string&)> WindowServerKeyCheck(
    QWidget* AWindow, std::function<void(std::function<void()>)> ARunOnWindowThread,
    std::function<bool()> AGivenUp, std::string AServer);

}  // namespace tarvox
