/*
 * Runs the address-book manager behind a real TCP server inside the test process, so tests speak
 * the protocol over a socket. SetUp builds server, socket manager and address-book manager in that
 * order and opens the port last. A test then usually fills the world with BuildWorld and obtains
 * clients from LoggedIn. Console broadcasts are collected in ConsoleNotices.
 */
#pragma once
// The address-book protocol against a real relay port: an in-process socket manager on an
// ephemeral loopback port with the manager's handlers wired, a small world of users and books,
// and simulated viewers (tests/peers) that connect to it.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "AddressBookClient.h"
#include "TestSupport.h"
#include "test_manager_world.h"
#include "uAddressBookKeyExchange.h"
#include "uAddressBookManager.h"
#include "uIocpSocketManager.h"
#include "uIocpTcpServer.h"
#include "uTickSource.h"

namespace tarvox {

using peers::TAddressBookClient;
using peers::TPeerMessage;

inline const TMyABServerKeys& TestServerKeys() {
  // The function-local static generates the pair once per process, so the tests share it.
  static TMyABServerKeys keys = [] {
    TMyRsaKey publicKey, privateKey;
    EXPECT_TRUE(TMyRsaForm::GenerateKeyPair(1024, publicKey, privateKey));
    return TMyABServerKeys{TMyRsaForm::KeyPairText(publicKey), TMyRsaForm::KeyPairText(privateKey)};
  }();
  return keys;
}

class AddressBookProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    TMySocketManagerOptions options;
    options.StartThreads = false;
    options.RunStatWriterThread = false;
    options.Home = Folder;
    Server = std::make_unique<TSimpleIocpTcpServer>(2);
    Sockets = std::make_unique<TMySocketManager>(Server.get(), options);
    StartManager();
    Sockets->AttachToServer();
    // Port 0 lets the system choose a free one. Listening starts after the handlers are wired, so
    // no client meets an unwired manager.
    Port = Server->Listen("127.0.0.1", 0);
    ASSERT_NE(Port, 0);
  }

  void StartManager() {
    Manager = std::make_unique<TMyAddressBookManager>(true);
    Manager->SetDataFolder(Folder / "data");
    Manager->OnGetServerKeys = [] { return TestServerKeys(); };
    Manager->OnBroadcastToConsoles = [this](std::uint32_t ACode, const std::string&) {
      ConsoleNotices.push_back(ACode);
    };
    Manager->WireToSocketManager(*Sockets);
  }

  void TearDown() override {
    // The server stops before the managers go, and it is destroyed last because Sockets was built
    // on its raw pointer.
    Server->Stop();
    Manager.reset();
    Sockets.reset();
    Server.reset();
  }

  void BuildWorld() {
    std::lock_guard lock(Manager->ABContext().Locker());
    World.Build(Manager->ABContext());
  }

  // Connected, keyed and logged in.
  std::unique_ptr<TAddressBookClient> LoggedIn(const std::string& AName, const std::string& APw,
                                               const std::string& ASource = {}) {
    auto client = std::make_unique<TAddressBookClient>();
    EXPECT_TRUE(client->Connect(Port, "127.0.0.1", ASource));
    EXPECT_TRUE(client->KeyExchange());
    auto answer = client->Login(AName, APw);
    EXPECT_TRUE(answer.has_value());
    // EXPECT does not leave the function, so the answer is tested again before it is dereferenced.
    if (answer) {
      EXPECT_EQ(answer->IntParam, 1);
    }
    return client;
  }

  // The returned node belongs to ADoc, which must outlive it.
  static pugi::xml_node Parse(pugi::xml_document& ADoc, const std::string& AData) {
    EXPECT_TRUE(ADoc.load_buffer(AData.data(), AData.size()));
    return ADoc.document_element();
  }

  // Declared before Folder, which is initialised from it.
  TTempFolder Temp{"tarvox-ab-e2e"};
  const std::filesystem::path Folder = Temp.Path();
  std::unique_ptr<TSimpleIocpTcpServer> Server;
  std::unique_ptr<TMySocketManager> Sockets;
  std::unique_ptr<TMyAddressBookManager> Manager;
  std::vector<std::uint32_t> ConsoleNotices;
  abtest::TWorld World;
  std::uint16_t Port = 0;
};

}  // namespace tarvox
