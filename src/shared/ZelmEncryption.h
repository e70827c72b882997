#pragma once
// Session keys for the address-book sessions (AES-256 in CBC mode, referred to by handle) and the
// RSA key pairs of the server's key exchange.
//
// Session layout of n plain bytes: a 16-byte initialisation vector, floor(n/16) full blocks, then
// one final block holding the last n mod 16 bytes, zero bytes and, in its sixteenth byte,
// n mod 16; blocks chained in CBC mode.
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace tarvox {

// A session-key handle: 0 means none; registered keys have handles 2..2147483646.
using TSessionKey = std::uint32_t;

// Raised by DecryptData for a ciphertext of 1 to 31 bytes (shorter than a vector and one block).
class ECipherFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMyEnc {
 public:
  TMyEnc() = delete;

  static constexpr std::size_t kKeySize = 32;

  // In place. Handle 0 or an unknown (destroyed) handle: false, nothing changes. Empty data: true,
  // nothing changes. Otherwise the session layout with a fresh vector: true.
  static bool EncryptData(TSessionKey ASessionKey, std::string& AData);
  // In place, as above. 1 to 31 bytes raise ECipherFormatError. A final block whose count byte is
  // above 15 (a wrong key or damaged data) gives false and leaves AData unchanged.
  static bool DecryptData(TSessionKey ASessionKey, std::string& AData);
  // Registers a 32-byte key under a new random handle; other sizes raise std::invalid_argument.
  static TSessionKey AddAESKey(std::string_view AKey);
  // Forgets the key (its bytes are wiped). Handle 0 and unknown handles change nothing.
  static void DestroyKey(TSessionKey AKey);
};

class TMyEncryption {
 public:
  TMyEncryption() = delete;

  static constexpr int kServerKeyBits = 1024;
  static constexpr int kServerPrimeTestCount = 40;

  // Makes an RSA key pair of AKeyBits bits (public exponent 65537). Each number is returned as
  // upper-case hex, two digits a byte, least significant byte first. APrimeTestCount is the
  // number of primality-test rounds asked for; the library applies at least that many for the
  // sizes used here. Raises std::runtime_error when the library fails.
  static void GenerateRSAKeyPair(std::string& APublicMod, std::string& APublicExp,
                                 std::string& APrivateMod, std::string& APrivateExp, int AKeyBits,
                                 int APrimeTestCount);

  // Runs GenerateRSAKeyPair on its own thread; the owner waits for it and then reads the texts.
  class TGenerateRSAThread {
   public:
    TGenerateRSAThread(bool ACreateSuspended, int AKeyBits, int APrimeTestCount);
    ~TGenerateRSAThread();  // waits for the generation
    TGenerateRSAThread(const TGenerateRSAThread&) = delete;
    TGenerateRSAThread& operator=(const TGenerateRSAThread&) = delete;

    void Start();
    void WaitFor();
    // True once the generation has ended (successfully or not).
    bool Finished() const { return FFinished.load(); }
    // True when the texts below hold a key pair (read after WaitFor).
    bool Succeeded() const { return FSucceeded; }

    int KeySize() const { return FKeySize; }
    const std::string& PublicMod() const { return FPublicMod; }
    const std::string& PublicExp() const { return FPublicExp; }
    const std::string& PrivateMod() const { return FPrivateMod; }
    const std::string& PrivateExp() const { return FPrivateExp; }

   private:
    void Execute();

    const int FKeySize;
    const int FPrimeTestCount;
    std::string FPublicMod, FPublicExp, FPrivateMod, FPrivateExp;
    bool FSucceeded = false;
    std::atomic<bool> FFinished{false};
    std::thread FThread;
  };
};

// Key text helpers: upper-case hex, two digits a byte, least significant byte first.
std::string LittleEndianHexFromBytes(std::string_view ABigEndianBytes);
std::string BigEndianBytesFromLittleEndianHex(std::string_view AHex);

}  // namespace tarvox
