// The set-up requests of an address-book client: the server's public key, the session key that
// it wraps for the client, the login and the logout. Anything wrong ends the client.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>

#include "uAddressBookContexts.h"
#include "uAddressBookKeyExchange.h"
#include "uAddressBookManager.h"
#include "uHashAndBase64.h"
#include "uServiceSettings.h"
#include "uTickSource.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

// The old key goes at once: a client repeating the exchange must not fill the key table.
void ClearKeyState(TMyAddressBookThread& AClient) {
  AClient.SetUserSid("");
  AClient.SetAccessGranted(false);
  TSessionKey old = AClient.SessionKey();
  AClient.SetSessionKey(0);
  TMyEnc::DestroyKey(old);
}

}  // namespace

TMyABSetupResult TMyAddressBookManager::ProcessAuth(TMyAddressBookThread* AClientThread,
                                                    TQvexMessage& AMsg) {
  switch (AMsg.Code) {
    case ABPublicKey:
      ClearKeyState(*AClientThread);
      return AnswerPublicKey(*AClientThread, ServerKeysFor(AMsg.Code));
    case ABSessionKey:
      ClearKeyState(*AClientThread);
      return AnswerSessionKey(*AClientThread, AMsg, ServerKeysFor(AMsg.Code));
    case ABLogin:
      return AnswerLogin(*AClientThread, AMsg);
    case ABLogout:
    default:
      return TMyABSetupResult::EndClient;
  }
}

// The wired source of the key pair, else the stored configuration for the two key requests.
TMyABServerKeys TMyAddressBookManager::ServerKeysFor(std::uint32_t ACode) {
  TMyABServerKeys keys;
  if (OnGetServerKeys) {
    keys = OnGetServerKeys();
  } else if (ACode == ABPublicKey || ACode == ABSessionKey) {
    TMyServiceSettings settings;
    keys.ServerPublicKey = settings.ConfigSettings.ServerPublicKey;
    keys.ServerPrivateKey = settings.ConfigSettings.ServerPrivateKey;
  }
  return keys;
}

TMyABSetupResult TMyAddressBookManager::AnswerPublicKey(TMyAddressBookThread& AClient,
                                                        const TMyABServerKeys& AKeys) {
  if (AKeys.ServerPublicKey.empty()) return TMyABSetupResult::EndClient;
  TQvexMessage answer(ABPublicKey);
  answer.StringParam = AKeys.ServerPublicKey;
  AClient.WriteMessage(answer);
  return TMyABSetupResult::KeepClient;
}

TMyABSetupResult TMyAddressBookManager::AnswerSessionKey(TMyAddressBookThread& AClient,
                                                         const TQvexMessage& AMsg,
                                                         const TMyABServerKeys& AKeys) {
  constexpr TMyABSetupResult kEnd = TMyABSetupResult::EndClient;
  if (AMsg.Data.empty() || AKeys.ServerPrivateKey.empty()) return kEnd;
  if (!AClient.CountSessionKeyRequest()) return kEnd;
  auto serverKey = TMyRsaPrivateKey::FromKeyTexts(AKeys.ServerPrivateKey, AKeys.ServerPublicKey);
  if (!serverKey) return kEnd;
  // Every way a request can be wrong ends the client alike, after the same work: no answer
  // tells a block with bad padding from one with bad content.
  TMySessionKeyRequest request;
  if (!DecodeSessionKeyRequest(*serverKey, AMsg.Data, AMsg.StringParam, request)) return kEnd;
  std::string sessionKey(TMyEnc::kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(sessionKey.data()),
                 static_cast<int>(sessionKey.size())) != 1) {
    return kEnd;
  }
  TQvexMessage inner;
  inner.Data = sessionKey;
  inner.StringParam = request.Secret;
  TQvexMessage answer(ABSessionKey);
  if (!TMyRsaForm::Encrypt(request.ViewerKey, inner.Serialize(), answer.Data)) return kEnd;
  TSessionKey handle = TMyEnc::AddAESKey(sessionKey);
  OPENSSL_cleanse(sessionKey.data(), sessionKey.size());
  OPENSSL_cleanse(inner.Data.data(), inner.Data.size());
  AClient.WriteMessage(answer);  // still without a key: the answer travels in clear
  AClient.SetSessionKey(handle);
  AClient.SetAccessGranted(true);
  return TMyABSetupResult::KeepClient;
}

// A failed login is answered, then the client takes no further request and ends a little later.
TMyABSetupResult TMyAddressBookManager::AnswerLogin(TMyAddressBookThread& AClient,
                                                    TQvexMessage& AMsg) {
  AClient.SetUserSid("");
  if (!AClient.AccessGranted()) return TMyABSetupResult::EndClient;
  // Guessing is slowed per address; a login that must wait is kept by the client and comes
  // back when its turn is due, so no worker sleeps meanwhile.
  const std::string address = AClient.IP();
  const std::uint64_t now = TTickSource::Now();
  if (std::uint64_t wait = FLoginThrottle.Attempt(address, now); wait > 0) {
    AClient.PostponeLogin(AMsg, now + wait);
    return TMyABSetupResult::KeepClient;
  }
  TMyUserAccessContext& users = FABContext->UserAccessContext;
  std::string sid = users.AuthUser(AMsg.StringParam, TMyHashUtils::SHA512(AMsg.StringParam2));
  TQvexMessage answer(ABLogin);
  if (!sid.empty()) {
    std::lock_guard lock(users.Locker());
    if (TMyUserAccessUser* user = users.GetUserById(sid)) {
      answer.IntParam = 1;
      answer.StringParam = sid;
      answer.StringParam2 = AClient.InternetIdSecret();
      TMySerializeOptions saved = user->SerializeOptions;
      user->SerializeOptions.ForPublic = true;
      answer.Data = user->Serialize();
      user->SerializeOptions = saved;
    } else {
      sid.clear();  // a user that vanished meanwhile is no login
    }
  }
  AClient.WriteMessage(answer);
  if (sid.empty()) {
    AClient.StopTakingRequests();
    AClient.DisconnectAfter(kLoginFailDisconnectMs);
  } else {
    FLoginThrottle.Succeeded(address);
    AClient.SetUserSid(sid);
  }
  return TMyABSetupResult::KeepClient;
}

}  // namespace tarvox
