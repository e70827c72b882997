// Crash safety of the server's files: a process that saves settings or address books over and
// over is killed with SIGKILL at random moments; after every kill each file on disk must load and
// hold exactly the old or the new content, never a mix, a truncation or nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "uAddressBookContexts.h"
#include "uAddressBookManager.h"
#include "uAtomicFile.h"
#include "uServiceSettings.h"

namespace tarvox {
namespace {

namespace fs = std::filesystem;

// How long AStep takes here, in microseconds (at least 1, so that it can divide).
std::int64_t MicrosecondsOf(const std::function<void()>& AStep) {
  const auto begin = std::chrono::steady_clock::now();
  AStep();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               begin)
             .count() +
         1;
}

// Runs ASaveLoop in a child process and kills it ADelay after the child has started saving (it
// calls the ready function given to it just before its loop); the child never ends by itself.
void RunAndKill(const std::function<void(const std::function<void()>&)>& ASaveLoop,
                std::chrono::microseconds ADelay) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DieWithParent(parent);
    close(ready[0]);
    ASaveLoop([&] {
      const char byte = 1;
      (void)!write(ready[1], &byte, 1);
    });
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  (void)!read(ready[0], &byte, 1);  // the child is saving now (or has died: EOF)
  close(ready[0]);
  std::this_thread::sleep_for(ADelay);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
}

// The settings in two versions, large enough that a write takes a while.
void FillSettings(TMyServiceSettings& ASettings, char AVariant) {
  auto& config = ASettings.ConfigSettings;
  config.PortList = AVariant == 'A' ? "5655" : "5655,5657,5659";
  config.UsePin = AVariant == 'B';
  config.Pin = std::string(1, AVariant) + "123";
  config.FilterBlackList.clear();
  for (int i = 0; i < 4000; ++i) {
    config.FilterBlackList.push_back("10." + std::to_string(i % 250) + "." + AVariant + "." +
                                     std::to_string(i));
  }
  ASettings.SecuritySettings.TCPSettingsPort = AVariant == 'A' ? 5670 : 5671;
  ASettings.SecuritySettings.Language = std::string(3000, AVariant);
}

TEST(CrashSafety, SettingsSurviveKillDuringSave) {
  TTempFolder home("tarvox-crash");
  auto store = std::make_shared<TFolderSettingsStore>(home.Path() / "settings");
  std::string expected[2][2];  // [variant][security, config]
  for (int v = 0; v < 2; ++v) {
    TMyServiceSettings settings(false, store);
    FillSettings(settings, v == 0 ? 'A' : 'B');
    ASSERT_TRUE(settings.Save());
    expected[v][0] = FileText(store->Folder() / "security");
    expected[v][1] = FileText(store->Folder() / "config");
  }
  ASSERT_NE(expected[0][1], expected[1][1]);

  // How long one round of the child's loop takes here: kills land anywhere in a few rounds.
  const auto pair = [&] {
    TMyServiceSettings a(false, store), b(false, store);
    FillSettings(a, 'A');
    FillSettings(b, 'B');
    return MicrosecondsOf([&] {
      a.Save();
      b.Save();
    });
  }();
  std::mt19937 random(12345);
  std::set<std::string> seen;
  for (int round = 0; round < 30; ++round) {
    RunAndKill(
        [&](const std::function<void()>& AReady) {
          TMyServiceSettings a(false, store), b(false, store);
          FillSettings(a, 'A');
          FillSettings(b, 'B');
          AReady();
          for (;;) {
            a.Save();
            b.Save();
          }
        },
        std::chrono::microseconds(random() % (3 * pair)));
    const std::string security = FileText(store->Folder() / "security");
    const std::string config = FileText(store->Folder() / "config");
    EXPECT_TRUE(security == expected[0][0] || security == expected[1][0]) << "round " << round;
    EXPECT_TRUE(config == expected[0][1] || config == expected[1][1]) << "round " << round;
    seen.insert(config);
    // And the server reads them back as one of the two.
    TMyServiceSettings loaded(true, store);
    EXPECT_TRUE(loaded.ConfigSettings.FilterBlackList.size() == 4000u) << "round " << round;
  }
  // The kills landed at different moments: both versions were found on disk at some point.
  EXPECT_EQ(seen.size(), 2u);
}

// Two books of many entries; the variant shows in every caption.
void FillBooks(TMyAddressBookManager& AManager, char AVariant) {
  auto& context = AManager.ABContext();
  std::lock_guard lock(context.Locker());
  for (int b = 0; b < 2; ++b) {
    auto book = std::make_unique<TMyABEntity>();
    book->ID = "{0000000" + std::to_string(b) + "-0000-0000-0000-000000000000}";
    book->Caption = std::string("Book ") + AVariant;
    for (int c = 0; c < 400; ++c) {
      auto entry = std::make_unique<TMyABConnectionEntity>();
      entry->ID = "{C" + std::to_string(b) + "-" + std::to_string(c) + "}";
      entry->Caption = std::string(1, AVariant) + " host " + std::to_string(c);
      entry->PeerId = std::to_string(100000000 + c);
      entry->UseInternetId = true;
      book->AddConnection(entry);
    }
    context.ABListContext.AddAddressBook(book);
  }
}

void SaveBooks(TMyAddressBookManager& AManager) {
  AManager.SaveContextToDisk();
  AManager.FlushPendingSave();
}

TEST(CrashSafety, AddressBooksSurviveKillDuringSave) {
  TTempFolder home("tarvox-crash");
  const fs::path data = home.Path() / "data";
  // The files each version gives, written once by the real save path.
  std::map<std::string, std::set<std::string>> allowed;
  for (char variant : {'A', 'B'}) {
    TTempFolder reference("tarvox-crash");
    TMyAddressBookManager manager(false);
    manager.SetDataFolder(reference.Path());
    FillBooks(manager, variant);
    SaveBooks(manager);
    for (const auto& file : fs::directory_iterator(reference.Path())) {
      allowed[file.path().filename().string()].insert(FileText(file.path()));
    }
  }
  ASSERT_EQ(allowed.size(), 3u);  // data.xml and two books
  for (const auto& [name, contents] : allowed) ASSERT_EQ(contents.size(), 2u) << name;
  {
    TMyAddressBookManager first(false);
    first.SetDataFolder(data);
    FillBooks(first, 'A');
    SaveBooks(first);
  }

  const auto pair = [&] {
    TMyAddressBookManager a(false), b(false);
    a.SetDataFolder(data);
    b.SetDataFolder(data);
    FillBooks(a, 'A');
    FillBooks(b, 'B');
    return MicrosecondsOf([&] {
      SaveBooks(b);
      SaveBooks(a);
    });
  }();
  std::mt19937 random(54321);
  std::set<std::string> seen;
  for (int round = 0; round < 16; ++round) {
    RunAndKill(
        [&](const std::function<void()>& AReady) {
          TMyAddressBookManager a(false), b(false);
          a.SetDataFolder(data);
          b.SetDataFolder(data);
          FillBooks(a, 'A');
          FillBooks(b, 'B');
          AReady();
          for (;;) {
            SaveBooks(a);
            SaveBooks(b);
          }
        },
        std::chrono::microseconds(random() % (3 * pair)));
    for (const auto& [name, contents] : allowed) {
      const std::string content = FileText(data / name);
      EXPECT_TRUE(contents.count(content) == 1) << name << " in round " << round;
      if (name != "data.xml") seen.insert(content);
    }
    // The server loads what is there: both books with all their entries.
    TMyAddressBookManager loaded(false);
    loaded.SetDataFolder(data);
    loaded.LoadContextFromDisk();
    auto& books = loaded.ABContext().ABListContext.AddressBookList();
    ASSERT_EQ(books.size(), 2u) << "round " << round;
    for (const auto& book : books) EXPECT_EQ(book->Connections().size(), 400u);
  }
  EXPECT_GE(seen.size(), 3u);  // kills hit both versions of the books
}

// Two processes saving the same file at once (the server and the configuration window both write
// the settings) must not mix their writes either.
TEST(CrashSafety, ConcurrentWritersLeaveOneWholeVersion) {
  TTempFolder home("tarvox-crash");
  const fs::path target = home.Path() / "config";
  const std::string a(200000, 'a');
  const std::string b(150000, 'b');
  ASSERT_TRUE(WriteFileAtomically(target, a, 0600));
  pid_t writers[2];
  const pid_t parent = getpid();
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      DieWithParent(parent);
      for (int i = 0; i < 300; ++i) WriteFileAtomically(target, w == 0 ? a : b, 0600);
      _exit(0);
    }
  }
  int bad = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string content = FileText(target);
    if (content != a && content != b) ++bad;
  }
  for (pid_t writer : writers) {
    int status = 0;
    waitpid(writer, &status, 0);
  }
  const std::string last = FileText(target);
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(last == a || last == b);
}

}  // namespace
}  // namespace tarvox
