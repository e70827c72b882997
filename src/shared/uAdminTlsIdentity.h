#pragma once
// The key and certificate of the administration TCP port's TLS, and the fingerprint by which
// consoles recognise the server.
//
// The fingerprint is the SHA-256 digest of the public key (its DER SubjectPublicKeyInfo), not of
// the certificate, so a certificate renewed on the same key stays trusted. Written as
// "SHA256:" and the digest in Base64 without padding (43 characters).
//
// The files are <home>/settings/admin-tls.crt and admin-tls.key unless the operations settings
// name the operator's own (admin_tls_certificate, admin_tls_key). When neither default file
// exists the server makes a P-256 key and a self-signed certificate at start, both mode 0600.
#include <openssl/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvox {

struct TAdminTlsFiles {
  static constexpr const char* kCertificateName = "admin-tls.crt";
  static constexpr const char* kKeyName = "admin-tls.key";

  std::filesystem::path Certificate;
  std::filesystem::path Key;
  bool OperatorsOwn = false;  // named by the operations settings: never made or replaced

  // The default files of AHome's settings folder.
  static TAdminTlsFiles Defaults(const std::filesystem::path& AHome);
  // The files the server uses: the operations settings' admin_tls_certificate and admin_tls_key
  // (relative paths under AHome's settings folder) when both are set, else the defaults. A file
  // that does not parse gives the defaults.
  static TAdminTlsFiles ForHome(const std::filesystem::path& AHome);
};

// "SHA256:..." of ACertificate's public key; empty when it has none.
std::string PublicKeyFingerprint(X509* ACertificate);
// The fingerprint of the certificate in a PEM file; nothing when it cannot be read.
std::optional<std::string> CertificateFileFingerprint(const std::filesystem::path& AFile);

// Makes the key and a self-signed certificate when AFiles are the defaults and neither exists;
// false with AError when they cannot be made, or when only one of them exists.
bool EnsureAdminTlsIdentity(const TAdminTlsFiles& AFiles, std::string& AError);

}  // namespace tarvox
