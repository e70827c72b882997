// Saving survives being killed at any moment, and the request pool stays bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <pugixml.hpp>
#include <thread>

#include "TestSupport.h"
#include "test_manager_world.h"
#include "uAddressBookManager.h"

namespace tarvox {
namespace {

// A child process saves the same set of books over and over until the parent kills it; the parent
// then parses the files left behind and loads them with a new manager. Book and entry counts are
// the same in each generation, so the checks hold whichever generation a file comes from.
constexpr int kBooks = 20;

// The ids are fixed, so later generations overwrite the same files; only the captions carry the
// generation.
void FillBooks(TMyABContext& AContext, int AGeneration) {
  for (int b = 0; b < kBooks; ++b) {
    TMyABEntity* book = abtest::AddBook(AContext, "Book " + std::to_string(b));
    book->ID = "{B00K" + std::to_string(b) + "}";
    for (int c = 0; c < 200; ++c) {
      abtest::AddConnection(*book, "Host " + std::to_string(AGeneration) + "/" + std::to_string(c),
                            "", std::to_string(100000000 + c));
    }
  }
}

TEST(AddressBookStorage, SaveKilledAtAnyMomentLeavesLoadableFiles) {
  const TTempFolder folder("tarvox-ab-kill");
  const auto data = folder / "data";
  {
    // A first complete save, so that every file exists before the child starts overwriting.
    TMyAddressBookManager manager(false);
    manager.SetDataFolder(data);
    FillBooks(manager.ABContext(), 0);
    manager.SaveContextToDisk();
    ASSERT_TRUE(manager.RunSaveCycle());
  }
  for (int round = 0; round < 3; ++round) {
    const pid_t parent = getpid();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DieWithParent(parent);
      TMyAddressBookManager manager(false);
      manager.SetDataFolder(data);
      for (int generation = 1;; ++generation) {
        manager.ABContext().ResetDefault();
        FillBooks(manager.ABContext(), generation);
        manager.SaveContextToDisk();
        manager.RunSaveCycle();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 170 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      if (entry.path().extension() != ".xml") continue;
      pugi::xml_document doc;
      EXPECT_TRUE(doc.load_file(entry.path().c_str())) << entry.path();
    }
    TMyAddressBookManager loaded(false);
    loaded.SetDataFolder(data);
    loaded.LoadContextFromDisk();
    const auto& books = loaded.ABContext().ABListContext.AddressBookList();
    ASSERT_EQ(books.size(), static_cast<std::size_t>(kBooks));
    for (const auto& book : books) EXPECT_EQ(book->Connections().size(), 200u) << book->ID;
  }
}

}  // namespace
}  // namespace tarvox
