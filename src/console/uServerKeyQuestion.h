#pragma once
// The console window's check of a server's administration key: a remembered key must match; an
// unknown one is shown to the user, once, in a question box ("mbServerKey") and remembered when
// trusted. The question is asked on the window's thread while the connection thread waits for
// the answer (or for its own end, so a window that closes meanwhile never deadlocks).
#include <QString>
#include <string>

#include "uClient.h"

class QWidget;

namespace tarvox {

// True when the user trusts AFingerprint for AServer.
bool AskTrustServerKey(QWidget* AParent, const QString& AServer, const QString& AFingerprint);
// Why a session ended for its key (AText, which shows AFingerprint), in a warning box
// ("mbServerKeyRefused").
void ShowServerKeyWarning(QWidget* AParent, const QString& AText, const QString& AFingerprint);

// The check for AThread's connection to AServer (TServerKeyTrust::ServerName), asking over
// AWindow.
TMySettingsClientThread::TServerKeyCheck WindowServerKeyCheck(QWidget* AWindow,
                                                              TMySettingsClientThread* AThread,
                                                              std::string AServer);

}  // namespace tarvox
