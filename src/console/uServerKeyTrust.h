#pragma once
// The administration keys the console trusts, one per server, as SSH keeps its known hosts: in
// the console's QSettings (organisation "Tarvox", application "TarvoxAdmin"), group
// "KnownServerKeys", a value of their own beside the stored "admin" document, which stays as it
// is. A server is named "host:port" ("[address]:port" for IPv6 addresses).
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvox {

class TServerKeyTrust {
 public:
  static std::string ServerName(const std::string& AHost, std::int32_t APort);
  static std::optional<std::string> Remembered(const std::string& AServer);
  // kClientNoError when AFingerprint is the key remembered for AServer, kClientKeyChanged when
  // another is; nothing when none is remembered.
  static std::optional<std::int64_t> Check(const std::string& AServer,
                                           const std::string& AFingerprint);
  static bool Remember(const std::string& AServer, const std::string& AFingerprint);
};

// The command line's check (TAdminClient::ServerKeyCheck): AGiven (--fingerprint) must match,
// and is then remembered; without it the remembered key must match, and an unknown key is
// refused.
std::function<std::int64_t(const std::string&)> CommandLineServerKeyCheck(
    std::string AServer, std::optional<std::string> AGiven);

// Why a session to AServer ended when its TLS or the server's key was the reason (AErrorCode;
// AFingerprint: what the server showed; ANotTrustedKey: the language key for a key not trusted);
// empty otherwise.
QString ServerKeyFailureText(std::int64_t AErrorCode, const std::string& AServer,
                             const std::string& AFingerprint, const char* ANotTrustedKey);

}  // namespace tarvox
