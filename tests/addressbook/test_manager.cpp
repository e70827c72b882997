// The address-book manager without the relay: storage, saving, auto-import and console commands.
#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "test_manager_world.h"
#include "uAddressBookManager.h"
#include "uChannelRoles.h"
#include "uHashAndBase64.h"
#include "uIocpSocketClient.h"

namespace tarvox {
namespace {

class AddressBookManager : public ::testing::Test {
 protected:
  void SetUp() override {
    Manager = MakeManager();
    std::lock_guard lock(Manager->ABContext().Locker());
    World.Build(Manager->ABContext());
  }
  void TearDown() override { Manager.reset(); }
  std::unique_ptr<TMyAddressBookManager> MakeManager() {
    auto manager = std::make_unique<TMyAddressBookManager>(false);
    manager->SetDataFolder(Folder / "data");
    manager->OnBroadcastToConsoles = [this](std::uint32_t ACode, const std::string&) {
      ConsoleNotices.push_back(ACode);
    };
    return manager;
  }
  TMyABEntity* Book(const std::string& AId) {
    return Manager->ABContext().ABListContext.GetAddressBookById(AId);
  }
  void RegisterHost(const std::string& AInternetId, const std::string& ADevice) {
    auto client = std::make_shared<TMyIOCPClient>();
    TZelmVersion version;
    version.ID = AInternetId;
    version.DeviceName = ADevice;
    client->Version.Assign(version);
    client->TakeRole<THostIdleRole>();
    Manager->NewIdleClientHandler(client);
  }

  TTempFolder Temp{"tarvox-ab-manager"};
  // Initialised from Temp, so it has to stay declared after it.
  const std::filesystem::path Folder = Temp.Path();
  std::unique_ptr<TMyAddressBookManager> Manager;
  std::vector<std::uint32_t> ConsoleNotices;
  abtest::TWorld World;
};

TEST_F(AddressBookManager, SaveWritesIndexAndOneFilePerBook) {
  EXPECT_FALSE(Manager->RunSaveCycle());  // nothing asked for
  for (int i = 0; i < 10; ++i) Manager->SaveContextToDisk();
  EXPECT_TRUE(Manager->RunSaveCycle());
  EXPECT_FALSE(Manager->RunSaveCycle());  // ten requests, one write
  const auto data = Folder / "data";
  EXPECT_TRUE(std::filesystem::exists(data / "data.xml"));
  EXPECT_TRUE(std::filesystem::exists(data / ("ab_" + World.BookA + ".xml")));
  EXPECT_TRUE(std::filesystem::exists(data / ("ab_" + World.BookB + ".xml")));
  // The index holds headers and users only; the book file holds the entries with their lists.
  const std::string indexText = FileText(data / "data.xml");
  EXPECT_EQ(indexText.find("qxs_ab_connection"), std::string::npos);
  EXPECT_NE(indexText.find("password_hash"), std::string::npos);
  const std::string bookText = FileText(data / ("ab_" + World.BookA + ".xml"));
  EXPECT_NE(bookText.find("qxs_ab_connection"), std::string::npos);
  EXPECT_NE(bookText.find("<acl>"), std::string::npos);
}

TEST_F(AddressBookManager, LoadRestoresWhatWasSaved) {
  Manager->SaveContextToDisk();
  ASSERT_TRUE(Manager->RunSaveCycle());
  Manager->ABContext().SerializeOptions.Content = true;
  // The comparison below is on the serialized text, so the order of books and entries has to
  // survive the round trip as well as their values.
  std::string before = Manager->ABContext().Serialize();
  auto second = MakeManager();
  second->LoadContextFromDisk();
  second->ABContext().SerializeOptions.Content = true;
  EXPECT_EQ(second->ABContext().Serialize(), before);

  // A private manager that does not load books sees users and headers only.
  auto headersOnly = MakeManager();
  // Has to be set before the load it governs.
  headersOnly->DoNotLoadAddressBooks = true;
  headersOnly->LoadContextFromDisk();
  TMyABEntity* a = headersOnly->ABContext().ABListContext.GetAddressBookById(World.BookA);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Caption, "Book A");
  EXPECT_TRUE(a->Connections().empty());
  EXPECT_TRUE(a->Groups().empty());
  EXPECT_NE(headersOnly->ABContext().UserAccessContext.GetUserByName("alice"), nullptr);
}

// Shows that the index decides which books a load brings back: the file of book B is still in the
// folder, but the second save wrote an index without it.
TEST_F(AddressBookManager, DeletedBookKeepsItsFileButDoesNotComeBack) {
  Manager->SaveContextToDisk();
  ASSERT_TRUE(Manager->RunSaveCycle());
  Manager->ABContext().ABListContext.DeleteAddressBook(World.BookB);
  Manager->SaveContextToDisk();
  ASSERT_TRUE(Manager->RunSaveCycle());
  EXPECT_TRUE(std::filesystem::exists(Folder / "data" / ("ab_" + World.BookB + ".xml")));
  auto second = MakeManager();
  second->LoadContextFromDisk();
  EXPECT_EQ(second->ABContext().ABListContext.GetAddressBookById(World.BookB), nullptr);
  EXPECT_NE(second->ABContext().ABListContext.GetAddressBookById(World.BookA), nullptr);
}

TEST_F(AddressBookManager, BookIdentifierThatLeavesTheFolderIsNeverAFileName) {
  TMyABEntity* evil = abtest::AddBook(Manager->ABContext(), "Evil");
  // Pasted into "ab_" + ID + ".xml" this would read data/ab_/../../escaped.xml, which resolves to
  // escaped.xml beside the data folder. The checks look there and one level higher, and the cycle
  // must still report a save.
  evil->ID = "/../../escaped";
  Manager->SaveContextToDisk();
  ASSERT_TRUE(Manager->RunSaveCycle());
  EXPECT_FALSE(std::filesystem::exists(Folder / "escaped.xml"));
  EXPECT_FALSE(std::filesystem::exists(Folder.parent_path() / "escaped.xml"));
}

TEST_F(AddressBookManager, AutoImportAddsNewHostsOnce) {
  TMyABConnectionEntity templateEntry;
  templateEntry.Caption = "  \tImported: ";
  templateEntry.Comment = "from template";
  Manager->SetAutoImportFromConsole(World.BookA, World.Open, templateEntry.Serialize());
  EXPECT_EQ(Book(World.BookA)->GetGroupById(World.Open)->Flags & 1u, 1u);

  RegisterHost("123456789", "");
  RegisterHost("123-456-789", "twice");  // the same host again
  RegisterHost("111 222 333", "known");  // already in book A as "111-222-333"
  RegisterHost("987654321", "desk");
  EXPECT_EQ(Manager->AutoImportListSnapshot().size(), 3u);
  ASSERT_TRUE(Manager->RunAutoImportCycle());
  TMyABEntity* a = Book(World.BookA);
  auto* first = a->GetConnectionByInternetId("123456789");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Caption, "Imported: 123-456-789");
  EXPECT_EQ(first->PeerId, "123-456-789");
  EXPECT_EQ(first->ParentID, World.Open);
  EXPECT_EQ(first->Comment, "from template");
  EXPECT_TRUE(first->UseInternetId);
  auto* second = a->GetConnectionByInternetId("987654321");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Caption, "Imported: desk");
  // Alice inherits her rights on the new entries from the group.
  EXPECT_TRUE(
      Manager->ABContext().UserAccessContext.AccessCheck(World.Alice, &second->ACL, kAccessModify));
  EXPECT_FALSE(Manager->RunAutoImportCycle());  // nothing new
  EXPECT_TRUE(Manager->SavePending());
}

TEST_F(AddressBookManager, AutoImportMarkMovesWithTheGroupAndEntriesForAMissingBookAreDropped) {
  Manager->ApplyAutoImport(World.BookA, World.Open, "");
  // Only one group can carry the mark: choosing "Secret" clears bit 0 on "Open".
  Manager->ApplyAutoImport(World.BookA, World.Secret, "");
  EXPECT_EQ(Book(World.BookA)->GetGroupById(World.Open)->Flags & 1u, 0u);
  EXPECT_EQ(Book(World.BookA)->GetGroupById(World.Secret)->Flags & 1u, 1u);
  // No book has this id, so the host registered next is collected, but the cycle returns false and
  // empties the list instead of keeping the host for a later try.
  Manager->ApplyAutoImport("{00000000-0000-0000-0000-000000000000}", "", "");
  RegisterHost("555666777", "x");
  EXPECT_FALSE(Manager->RunAutoImportCycle());
  EXPECT_TRUE(Manager->AutoImportListSnapshot().empty());
  // Off: registrations are not collected.
  Manager->ApplyAutoImport("", "", "");
  RegisterHost("555666778", "x");
  EXPECT_TRUE(Manager->AutoImportListSnapshot().empty());
}

TEST_F(AddressBookManager, ConsoleReadsAndReplacesTheBooks) {
  const std::string reply = Manager->ConsoleContextDocument();
  EXPECT_NE(reply.find("<acl>"), std::string::npos);
  EXPECT_NE(reply.find(World.InSecret), std::string::npos);

  TMyABContext replacement;
  abtest::TWorld other;
  other.Build(replacement);
  Manager->SetContextFromConsole(replacement.Serialize());
  EXPECT_EQ(Book(World.BookA), nullptr);
  EXPECT_NE(Book(other.BookA), nullptr);
  EXPECT_NE(Book(other.BookA)->GetConnectionById(other.InSecret), nullptr);
  EXPECT_EQ(ConsoleNotices, std::vector<std::uint32_t>{AdminAddressBooksChanged});
  EXPECT_TRUE(Manager->SavePending());
  // Code 11 without a document changes nothing.
  Manager->SetContextFromConsole("");
  EXPECT_NE(Book(other.BookA), nullptr);
}

}  // namespace
}  // namespace tarvox
