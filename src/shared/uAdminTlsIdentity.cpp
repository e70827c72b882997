#include "uAdminTlsIdentity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "uAtomicFile.h"
#include "uKeyValueSettings.h"

namespace tarvox {

namespace {

template <typename T, void (*Free)(T*)>
struct TFreeWith {
  void operator()(T* APointer) const { Free(APointer); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFreeWith<EVP_PKEY, EVP_PKEY_free>>;
using TCertificate = std::unique_ptr<X509, TFreeWith<X509, X509_free>>;
using TBio = std::unique_ptr<BIO, TFreeWith<BIO, BIO_free_all>>;

constexpr long kValiditySeconds = 20L * 365 * 24 * 3600;
constexpr const char* kCommonName = "Tarvox ID server administration";

// The PEM text that AWrite puts into a memory BIO; empty on failure.
template <typename TWrite>
std::string Pem(TWrite AWrite) {
  TBio bio(BIO_new(BIO_s_mem()));
  if (!bio || !AWrite(bio.get())) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

TCertificate SelfSigned(EVP_PKEY* AKey) {
  TCertificate certificate(X509_new());
  if (!certificate) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7F;  // a positive serial number
  std::unique_ptr<BIGNUM, TFreeWith<BIGNUM, BN_free>> number(
      BN_bin2bn(serial, sizeof serial, nullptr));
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const bool filled =
      number && X509_set_version(certificate.get(), 2) == 1 &&
      BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get())) != nullptr &&
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(kCommonName), -1, -1,
                                 0) == 1 &&
      X509_set_issuer_name(certificate.get(), name) == 1 &&
      X509_set_pubkey(certificate.get(), AKey) == 1 &&
      X509_sign(certificate.get(), AKey, EVP_sha256()) > 0;
  return filled ? std::move(certificate) : nullptr;
}

}  // namespace

TAdminTlsFiles TAdminTlsFiles::Defaults(const std::filesystem::path& AHome) {
  const auto settings = AHome / "settings";
  return {settings / kCertificateName, settings / kKeyName, false};
}

TAdminTlsFiles TAdminTlsFiles::ForHome(const std::filesystem::path& AHome) {
  std::string error;
  const auto values = TKeyValueSettings::Load(AHome / "settings" / "operations", error);
  if (!values || !values->Has("admin_tls_certificate") || !values->Has("admin_tls_key"))
    return Defaults(AHome);
  const auto settings = AHome / "settings";
  return {settings / values->Text("admin_tls_certificate"),
          settings / values->Text("admin_tls_key"), true};
}

std::string PublicKeyFingerprint(X509* ACertificate) {
  EVP_PKEY* key = ACertificate ? X509_get0_pubkey(ACertificate) : nullptr;
  const int size = key ? i2d_PUBKEY(key, nullptr) : -1;
  if (size <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(size));
  unsigned char* at = der.data();
  if (i2d_PUBKEY(key, &at) != size) return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
  std::string base64(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  while (!base64.empty() && base64.back() == '=') base64.pop_back();
  return "SHA256:" + base64;
}

std::optional<std::string> CertificateFileFingerprint(const std::filesystem::path& AFile) {
  TBio bio(BIO_new_file(AFile.c_str(), "r"));
  if (!bio) return std::nullopt;
  TCertificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  std::string fingerprint = PublicKeyFingerprint(certificate.get());
  if (fingerprint.empty()) return std::nullopt;
  return fingerprint;
}

bool EnsureAdminTlsIdentity(const TAdminTlsFiles& AFiles, std::string& AError) {
  std::error_code error;
  const bool haveCertificate = std::filesystem::exists(AFiles.Certificate, error);
  const bool haveKey = std::filesystem::exists(AFiles.Key, error);
  if (haveCertificate && haveKey) return true;
  if (AFiles.OperatorsOwn || haveCertificate || haveKey) {
    AError = "TLS certificate " + AFiles.Certificate.string() + " or key " + AFiles.Key.string() +
             " is missing";
    return false;
  }
  TKey key(EVP_EC_gen("P-256"));
  TCertificate certificate = key ? SelfSigned(key.get()) : nullptr;
  const std::string keyPem = key ? Pem([&](BIO* ABio) {
    return PEM_write_bio_PrivateKey(ABio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  })
                                 : std::string();
  const std::string certificatePem =
      certificate ? Pem([&](BIO* ABio) { return PEM_write_bio_X509(ABio, certificate.get()) == 1; })
                  : std::string();
  // The key first: a certificate never stands without its key. On a first start the settings
  // folder may not be there yet.
  if (keyPem.empty() || certificatePem.empty() || !PreparePrivateFolder(AFiles.Key.parent_path()) ||
      !WriteFileAtomically(AFiles.Key, keyPem, kPrivateFileMode) ||
      !WriteFileAtomically(AFiles.Certificate, certificatePem, kPrivateFileMode)) {
    AError =
        "the TLS key and certificate could not be made in " + AFiles.Key.parent_path().string();
    return false;
  }
  return true;
}

}  // namespace tarvox
