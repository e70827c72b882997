// Hostile address-book clients against a real relay port: what a peer without a login may cost,
// the key exchange that gives nothing away, and password guessing. Timing rules run on the
// hand-driven clock; the scheduler's 100 ms cycles read it.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "ab_protocol_fixture.h"
#include "uHashAndBase64.h"

namespace tarvox {
namespace {

TEST_F(AddressBookProtocol, KeyExchangeMustFinishWithin30SecondsOfTheHello) {
  BuildWorld();
  TManualTickSource clock;
  TAddressBookClient silent;
  ASSERT_TRUE(silent.Connect(Port));
  TAddressBookClient host;  // keyed, never logs in: stays
  ASSERT_TRUE(host.Connect(Port));
  ASSERT_TRUE(host.KeyExchange());
  clock.Advance(29900);
  EXPECT_FALSE(silent.WaitClosed(400));
  clock.Advance(200);
  EXPECT_TRUE(silent.WaitClosed(3000));
  clock.Advance(120000);
  TPeerMessage rights;
  rights.Code = ABRemoteRights;
  rights.StringParam = World.Alice;
  ASSERT_TRUE(host.Send(rights));
  EXPECT_TRUE(host.WaitFor(ABRemoteRights, 3000).has_value());
}

TEST_F(AddressBookProtocol, AtMostTwoSessionKeyRequestsPerConnection) {
  BuildWorld();
  TAddressBookClient client;
  ASSERT_TRUE(client.Connect(Port));
  ASSERT_TRUE(client.KeyExchange());
  ASSERT_TRUE(client.KeyExchange());  // a second exchange is served
  ASSERT_TRUE(client.AskServerKey());
  client.SetSessionKey("");
  ASSERT_TRUE(client.Send(client.SessionKeyRequest()));  // the third
  EXPECT_FALSE(client.WaitFor(ABSessionKey, 1500).has_value());
  EXPECT_TRUE(client.WaitClosed(3000));
}

std::string RandomBytes(std::size_t ASize) {
  std::string bytes(ASize, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  return bytes;
}

// A key text whose modulus has AModulusBytes random bytes (top byte non-zero).
std::string KeyText(std::size_t AModulusBytes, std::string_view AExponentHex) {
  std::string modulus = RandomBytes(AModulusBytes);
  modulus.back() = '\x81';
  return peers::PeerNumberToText(modulus) + "\r\n" + std::string(AExponentHex) + "\r\n";
}

// Every way a session-key request can be wrong ends the client the same way: no answer, closed.
// A block with bad padding is not told apart from a good block with bad content.
TEST_F(AddressBookProtocol, SessionKeyRequestFailuresLookAlike) {
  BuildWorld();
  struct TCase {
    const char* Name;
    bool Encrypt;  // Plain goes through the server's key in the proper block form
    std::string Plain;
    bool Served;
  };
  const TCase cases[] = {
      {"bad padding", false, RandomBytes(128), false},
      {"bad padding, two blocks", false, RandomBytes(256), false},
      {"one line only", true, "C3A1\r\n", false},
      {"not hex", true, "XYZ\r\n010001\r\n", false},
      {"modulus above 4096 bits", true, KeyText(513, "03"), false},
      {"exponent above 64 bits", true, KeyText(64, "010000000000000001"), false},
      {"4096-bit key, 64-bit exponent", true, KeyText(512, "0100000000000001"), true},
  };
  for (const TCase& c : cases) {
    TAddressBookClient client;
    ASSERT_TRUE(client.Connect(Port));
    ASSERT_TRUE(client.AskServerKey());
    TPeerMessage request;
    request.Code = ABSessionKey;
    request.Data = c.Encrypt ? client.EncryptForServer(c.Plain) : c.Plain;
    ASSERT_TRUE(client.Send(request));
    EXPECT_EQ(client.WaitFor(ABSessionKey, 1500).has_value(), c.Served) << c.Name;
    EXPECT_EQ(client.WaitClosed(c.Served ? 300 : 3000), !c.Served) << c.Name;
  }
}

// Before the login a frame may inflate to 1 MiB and the client may hold 256 KiB; after it the
// larger bounds of a logged-in client apply.
TEST_F(AddressBookProtocol, BoundsBeforeTheLogin) {
  BuildWorld();
  TAddressBookClient bomb;
  ASSERT_TRUE(bomb.Connect(Port));
  ASSERT_TRUE(bomb.SendRaw(peers::PeerInflatingFrame((1u << 20) + 1)));
  EXPECT_TRUE(bomb.WaitClosed(3000));

  TAddressBookClient hoarder;
  ASSERT_TRUE(hoarder.Connect(Port));
  std::string partial(8, '\0');
  partial[5] = '\x08';  // a frame of 512 KiB announced, 300 KiB of it sent
  ASSERT_TRUE(hoarder.SendRaw(partial + std::string(300 * 1024, 'x')));
  EXPECT_TRUE(hoarder.WaitClosed(3000));

  // Logged in, one request of 2 MiB inflated is served.
  auto alice = LoggedIn("alice", "alice-pw");
  TPeerMessage big;
  big.Code = ABListBooks;
  big.StringParam = std::string(2u << 20, 'a');
  ASSERT_TRUE(alice->Send(big));
  EXPECT_TRUE(alice->WaitFor(ABListBooks, 5000).has_value());
}

TEST_F(AddressBookProtocol, ClientsWithoutLoginPerAddressAreCapped) {
  BuildWorld();
  std::vector<std::unique_ptr<TAddressBookClient>> held;
  for (std::size_t i = 0; i < TMyAddressBookManager::kMaxClientsWithoutLoginPerAddress; ++i) {
    held.push_back(std::make_unique<TAddressBookClient>());
    ASSERT_TRUE(held.back()->Connect(Port, "127.0.0.1", "127.0.0.2")) << i;
  }
  TAddressBookClient refused;
  EXPECT_FALSE(refused.Connect(Port, "127.0.0.1", "127.0.0.2"));
  // Another address is served, and a login frees a place of the first.
  auto other = LoggedIn("bob", "bob-pw", "127.0.0.3");
  ASSERT_TRUE(held.front()->KeyExchange());
  ASSERT_TRUE(held.front()->Login("alice", "alice-pw").has_value());
  TAddressBookClient next;
  EXPECT_TRUE(next.Connect(Port, "127.0.0.1", "127.0.0.2"));
}

// After a failed login nothing more of that connection is processed: neither the logins queued
// with it nor what it sends later.
TEST_F(AddressBookProtocol, FailedLoginEndsTheConnectionsRequests) {
  BuildWorld();
  TAddressBookClient client;
  ASSERT_TRUE(client.Connect(Port, "127.0.0.1", "127.0.0.4"));
  ASSERT_TRUE(client.KeyExchange());
  auto answer = client.Login("alice", "wrong");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->IntParam, 0);
  EXPECT_FALSE(client.Login("alice", "alice-pw", 1500).has_value());

  // Ten wrong logins in one frame: a handful at most is evaluated.
  TAddressBookClient burst;
  ASSERT_TRUE(burst.Connect(Port, "127.0.0.1", "127.0.0.5"));
  ASSERT_TRUE(burst.KeyExchange());
  std::string records;
  for (int i = 0; i < 10; ++i) {
    std::string document =
        "<?xml version=\"1.0\"?><qvex_message version=\"69110\"><code>30</code>"
        "<string_param>alice</string_param><string_param2>guess" +
        std::to_string(i) + "</string_param2></qvex_message>";
    std::string record;
    for (int b = 0; b < 4; ++b) record.push_back(static_cast<char>(b == 0 ? 30 : 0));
    std::uint64_t size = document.size();
    for (int b = 0; b < 8; ++b) record.push_back(static_cast<char>((size >> (8 * b)) & 0xFF));
    records += record + document;
  }
  ASSERT_TRUE(burst.SendFrame(records, true));
  int answers = 0;
  for (const auto& message : burst.Collect(1500)) answers += message.Code == ABLogin ? 1 : 0;
  EXPECT_GE(answers, 1);
  EXPECT_LE(answers, 3);
}

// One address guessing for a simulated minute over many connections gets at most 20 passwords
// evaluated, while the right password from another address works at once; a login from the
// guessing address waits for its turn (no answer meanwhile) and is evaluated when it comes.
TEST_F(AddressBookProtocol, LoginGuessingIsThrottledPerAddress) {
  BuildWorld();
  TManualTickSource clock;
  const std::string attacker = "127.0.0.6";
  std::vector<std::unique_ptr<TAddressBookClient>> guessers(6);
  std::vector<bool> waiting(guessers.size(), false);
  int evaluated = 0;
  for (int step = 0; step < 30; ++step) {
    for (std::size_t i = 0; i < guessers.size(); ++i) {
      auto& guesser = guessers[i];
      if (guesser && guesser->Closed()) guesser.reset();
      if (!guesser) {
        guesser = std::make_unique<TAddressBookClient>();
        if (!guesser->Connect(Port, "127.0.0.1", attacker) || !guesser->KeyExchange()) {
          guesser.reset();
          continue;
        }
        waiting[i] = false;
      }
      if (!waiting[i]) {
        TPeerMessage login;
        login.Code = ABLogin;
        login.StringParam = "alice";
        login.StringParam2 = "guess-" + std::to_string(step);
        waiting[i] = guesser->Send(login);
      }
    }
    for (std::size_t i = 0; i < guessers.size(); ++i) {
      if (!guessers[i]) continue;
      for (const auto& message : guessers[i]->Collect(40)) {
        if (message.Code != ABLogin) continue;
        ++evaluated;
        waiting[i] = false;
      }
    }
    if (step == 15) {
      auto alice = LoggedIn("alice", "alice-pw", "127.0.0.7");
      EXPECT_FALSE(alice->Closed());
    }
    clock.Advance(2000);
  }
  EXPECT_LE(evaluated, 20);
  EXPECT_GE(evaluated, 3);

  guessers.clear();
  clock.Advance(60000);  // the delay of the last guess passes; the next login then waits again
  // A keyed client from the guessing address that sends one login for alice.
  auto loginFromAttacker = [&](TAddressBookClient& AClient, const std::string& APassword) {
    ASSERT_TRUE(AClient.Connect(Port, "127.0.0.1", attacker));
    ASSERT_TRUE(AClient.KeyExchange());
    TPeerMessage login;
    login.Code = ABLogin;
    login.StringParam = "alice";
    login.StringParam2 = APassword;
    ASSERT_TRUE(AClient.Send(login));
  };
  TAddressBookClient late;
  loginFromAttacker(late, "one more guess");
  ASSERT_TRUE(late.WaitFor(ABLogin, 3000).has_value());
  TAddressBookClient rightful;
  loginFromAttacker(rightful, "alice-pw");
  EXPECT_FALSE(rightful.WaitFor(ABLogin, 600).has_value());
  clock.Advance(60000);
  auto answer = rightful.WaitFor(ABLogin, 3000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->IntParam, 1);
}

}  // namespace
}  // namespace tarvox
