// The address-book session as a client drives it. The first byte picks the mode:
//   0: the rest is the Data of a session-key request: RSA blocks for the server's private key
//   1: the rest is the viewer's key text; it is enciphered with the server's public key, so the
//      fuzzer reaches the key-text reading behind the RSA layer
//   2: the rest is a byte stream of session frames enciphered with the session key
//   3: the rest is a block of records; it travels in one enciphered frame and every record is
//      read as a message and its request body as the document it names
#include <mutex>

#include "FuzzCommon.h"
#include "FuzzRead.h"
#include "MessageTransport.h"
#include "uAddressBookCommon.h"
#include "uAddressBookKeyExchange.h"
#include "uHashAndBase64.h"
#include "uQXSProtocol.h"
#include "uTextCodec.h"

namespace {

using tarvox::TMyRsaForm;
using tarvox::TMyRsaKey;

struct TKeys {
  TMyRsaKey Public;
  TMyRsaKey Private;
  tarvox::TSessionKey Session = 0;
};

const TKeys& Keys() {
  static const TKeys keys = [] {
    TKeys k;
    if (!TMyRsaForm::GenerateKeyPair(1024, k.Public, k.Private)) tarvox::fuzz::Fail("RSA keys");
    k.Session = tarvox::TMyEnc::AddAESKey(std::string(32, '\x33'));
    return k;
  }();
  return keys;
}

// What the server does with a decrypted viewer key text, up to the answer.
void ReadViewerKey(std::string_view AKeyText) {
  const auto lines = tarvox::ReadTextLines(AKeyText);
  if (lines.size() < 2) return;
  TMyRsaKey viewerKey;
  if (!TMyRsaForm::TextToNumber(lines[0], viewerKey.Modulus) ||
      !TMyRsaForm::TextToNumber(lines[1], viewerKey.Exponent) || !viewerKey.IsValid()) {
    return;
  }
  // Bounded as the server bounds a viewer's key, so one input cannot spend minutes here.
  if (viewerKey.Modulus.size() > 512 || viewerKey.Exponent.size() > viewerKey.Modulus.size()) {
    return;
  }
  std::string cipher;
  (void)TMyRsaForm::Encrypt(viewerKey, std::string(150, 'k'), cipher);
  if (!cipher.empty() && cipher.size() % viewerKey.BlockSize() != 0) {
    tarvox::fuzz::Fail("RSA blocks of the wrong size");
  }
}

template <class T>
void ReadBody(std::string_view ABody) {
  T object;
  (void)tarvox::fuzz::ReadDocument(object, ABody);
}

// One request as the manager reads it.
void ReadRecord(std::uint32_t ACode, const std::string& ARecord) {
  tarvox::TQvexMessage message;
  if (!tarvox::fuzz::ReadDocument(message, ARecord)) return;
  switch (message.Code) {
    case tarvox::ABSessionKey: {
      std::string plain;
      if (TMyRsaForm::Decrypt(Keys().Private, message.Data, plain)) ReadViewerKey(plain);
      const std::string secret = tarvox::TMyHashUtils::Base64ToData(message.StringParam);
      if (!secret.empty() && TMyRsaForm::Decrypt(Keys().Private, secret, plain)) {
        (void)tarvox::Utf16LEToUtf8(plain);
      }
      break;
    }
    case tarvox::ABUpdateEntities:
      ReadBody<tarvox::TMyABEntity>(message.Data);
      break;
    case tarvox::ABMoveEntities:
      ReadBody<tarvox::TMyABOperationInfo>(message.Data);
      break;
    case tarvox::ABDeleteConnections:
    case tarvox::ABDeleteGroups:
      (void)tarvox::FromCommaText(message.StringParam);
      break;
    default:
      break;
  }
  (void)ACode;
}

// The client loop's input step: cut frames, split records, hand each on.
void ReadSession(std::string AStream) {
  for (int frames = 0; frames < 32; ++frames) {
    std::string data;
    bool keepAlive = false;
    const std::size_t before = AStream.size();
    try {
      if (tarvox::transport::ExtractSizeAndData(AStream, data, keepAlive, Keys().Session)) {
        std::string_view rest(data);
        std::uint32_t code = 0;
        std::string record;
        while (tarvox::transport::ReadMessage(code, record, rest)) {
          if (!record.empty()) ReadRecord(code, record);
        }
      }
    } catch (const tarvox::EFrameError&) {
      return;
    } catch (const tarvox::EStreamReadError&) {
    } catch (const tarvox::EZlibError&) {
    } catch (const tarvox::ECipherFormatError&) {
    }
    if (AStream.size() == before) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 1) return 0;
  const std::string rest(tarvox::fuzz::AsView(AData + 1, ASize - 1));
  switch (AData[0] & 3) {
    case 0: {
      std::string plain;
      if (TMyRsaForm::Decrypt(Keys().Private, rest, plain)) ReadViewerKey(plain);
      break;
    }
    case 1: {
      std::string cipher;
      if (!TMyRsaForm::Encrypt(Keys().Public, rest, cipher)) break;
      std::string plain;
      if (!TMyRsaForm::Decrypt(Keys().Private, cipher, plain)) tarvox::fuzz::Fail("RSA decrypt");
      if (plain != rest) tarvox::fuzz::Fail("RSA round trip changed the key text");
      ReadViewerKey(plain);
      break;
    }
    case 2:
      ReadSession(rest);
      break;
    default:
      ReadSession(tarvox::transport::MakeTcpFrame(rest, Keys().Session));
      break;
  }
  return 0;
}
