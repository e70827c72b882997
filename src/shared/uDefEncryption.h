#pragma once
// The default cipher: Blowfish in ECB mode with a 128-bit key, hiding the administration password
// in transit and passwords kept in settings. Layout of n plain bytes: floor(n/8) full blocks, then
// one final block holding the last n mod 8 bytes, zero bytes and, in its eighth byte, n mod 8.
//
// The key is the MD5 digest (16 raw bytes) of the passphrase's UTF-16LE bytes. The passphrase is
// read on first use from "<home>/settings/default_cipher" (UTF-8 text, trailing line ends
// ignored); an absent or empty file means the built-in default. Server and console must agree.
#include <string>
#include <string_view>

namespace tarvox {

class TMyDefEncryption {
 public:
  TMyDefEncryption() = delete;

  static constexpr const char* kDefaultPassphrase = "Qx7vTn";

  // Replaces AData by its enciphered form; true.
  static bool DefEncrtyptData(std::string& AData);
  // Replaces AData by its deciphered form; true. Fewer than 8 bytes, or a final block whose count
  // byte is above 7 (a wrong key or damaged data), give false and leave AData unchanged. Bytes
  // behind the last whole block are ignored.
  static bool DefDecrtyptData(std::string& AData);
  // Empty gives empty; otherwise Base64 of the enciphered UTF-16LE bytes of the text.
  static std::string DefEncryptString(std::string_view AText);
  // Empty gives empty; otherwise the text back, or empty on any failure.
  static std::string DefDecryptString(std::string_view AText);

  // Sets the passphrase (empty: the built-in default) for this process, e.g. for tests or a
  // console setting. Does not touch the settings file.
  static void SetPassphrase(std::string_view APassphrase);
  // Forgets the passphrase in use, so the next call reads the settings file again.
  static void ReloadPassphrase();
  // The passphrase the settings file asks for (the default when absent or empty).
  static std::string PassphraseFromSettings();
};

}  // namespace tarvox
