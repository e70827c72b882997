#include "ConsoleTestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTreeView>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "MainForm.h"
#include "ZelmLanguageSetup.h"
#include "e2e/ServerProcess.h"
#include "uClient.h"
#include "uClientSettings.h"

namespace tarvox::testing {

namespace {

QTemporaryDir& SettingsFolder() {
  static QTemporaryDir Folder;
  return Folder;
}

}  // namespace

void SetUpConsoleTestEnvironment() {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, SettingsFolder().path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, SettingsFolder().path());
  SetLanguageFolder(QStringLiteral(TARVOX_BIN_DIR));
  TClientTimings Timings;
  Timings.ReadTimeoutMs = 3000;
  TAdminClient::SetDefaultTimings(Timings);
  QDir().mkpath(QStringLiteral(TARVOX_SCREENS_DIR));
}

namespace {

void CollectTexts(const QAbstractItemModel& AModel, const QModelIndex& AParent,
                  std::vector<QModelIndex>& AIndexes) {
  for (int Row = 0; Row < AModel.rowCount(AParent); ++Row) {
    const QModelIndex Index = AModel.index(Row, 0, AParent);  // the vector grows below
    AIndexes.push_back(Index);
    CollectTexts(AModel, Index, AIndexes);
  }
}

std::vector<QModelIndex> AllIndexes(const QTreeView* ATree) {
  std::vector<QModelIndex> Indexes;
  if (ATree->model() != nullptr) CollectTexts(*ATree->model(), {}, Indexes);
  return Indexes;
}

}  // namespace

QStringList TreeTexts(const QTreeView* ATree) {
  QStringList Texts;
  for (const QModelIndex& Index : AllIndexes(ATree)) Texts << Index.data().toString();
  return Texts;
}

QModelIndex TreeIndex(const QTreeView* ATree, const QString& AText) {
  for (const QModelIndex& Index : AllIndexes(ATree))
    if (Index.data().toString() == AText) return Index;
  return {};
}

void ResetConsoleSettingsToEnglish() {
  ClearConsoleSettings();
  TMyClientSettings Stored;
  Stored.Settings().Language = "English";
  Stored.Save();
}

bool StartServerForConsole(e2e::TServerProcess& AServer) {
  if (!AServer.Start()) return false;
  ::setenv("TARVOX_RUN_DIR", AServer.RunDir().c_str(), 1);
  return true;
}

std::unique_ptr<TfmMain> StartConsole(const QStringList& AArguments) {
  auto Main = std::make_unique<TfmMain>();
  Main->Init(AArguments);
  return Main;
}

void ClearConsoleSettings() {
  for (const char* application : {TMyClientSettings::kApplication, "TarvoxAdminDesktop"})
    QSettings(QString::fromLatin1(TMyClientSettings::kOrganization),
              QString::fromLatin1(application))
        .clear();
}

// The socket is set up before the thread starts, so a console need not wait for Serve to run. A
// socket file left at the path is removed first, since bind fails on an existing one.
TFakeAdminServer::TFakeAdminServer(std::string ASocketPath, std::uint32_t AOpeningAnswer)
    : FSocketPath(std::move(ASocketPath)), FOpeningAnswer(AOpeningAnswer) {
  ::unlink(FSocketPath.c_str());
  FListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::strncpy(Address.sun_path, FSocketPath.c_str(), sizeof(Address.sun_path) - 1);
  ::bind(FListenFd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
  ::listen(FListenFd, 4);
  FThread = std::thread([this] { Serve(); });
}

TFakeAdminServer::~TFakeAdminServer() {
  FStop = true;
  FThread.join();
  if (const int Fd = FClientFd.exchange(-1); Fd >= 0) ::close(Fd);
  ::close(FListenFd);
  ::unlink(FSocketPath.c_str());
}

void TFakeAdminServer::Serve() {
  std::string Pending;
  while (!FStop) {
    const int Client = FClientFd.load();
    pollfd Pfd{Client >= 0 ? Client : FListenFd, POLLIN, 0};
    if (::poll(&Pfd, 1, 50) <= 0) continue;
    if (Client < 0) {
      const int Fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (Fd < 0) continue;
      char Opening[4];
      if (::recv(Fd, Opening, 4, MSG_WAITALL) != 4) {
        ::close(Fd);
        continue;
      }
      std::string Answer(4, '\0');
      for (int I = 0; I < 4; ++I) Answer[I] = static_cast<char>((FOpeningAnswer >> (8 * I)) & 0xFF);
      ::send(Fd, Answer.data(), 4, MSG_NOSIGNAL);
      Pending.clear();
      FClientFd = Fd;
      continue;
    }
    char Buffer[4096];
    const ssize_t N = ::recv(Client, Buffer, sizeof(Buffer), 0);
    if (N <= 0) {
      FClientFd = -1;
      ::close(Client);
      ++FDrops;
      continue;
    }
    Pending.append(Buffer, static_cast<std::size_t>(N));
    // Frames: 8-byte LE length, then records (code 4 LE, length 8 LE, data).
    while (Pending.size() >= 8) {
      std::uint64_t Length = 0;
      for (int I = 7; I >= 0; --I) Length = (Length << 8) | static_cast<unsigned char>(Pending[I]);
      if (Pending.size() < 8 + Length) break;
      // A frame may hold several records.
      std::string_view Records = std::string_view(Pending).substr(8, Length);
      while (Records.size() >= 12) {
        std::uint32_t Code = 0;
        for (int I = 3; I >= 0; --I) Code = (Code << 8) | static_cast<unsigned char>(Records[I]);
        std::uint64_t DataLength = 0;
        for (int I = 11; I >= 4; --I)
          DataLength = (DataLength << 8) | static_cast<unsigned char>(Records[I]);
        {
          std::lock_guard Guard(FLock);
          FCodes.push_back(Code);
        }
        Records.remove_prefix(std::min<std::size_t>(Records.size(), 12 + DataLength));
      }
      Pending.erase(0, 8 + Length);
    }
  }
}

std::vector<std::uint32_t> TFakeAdminServer::ReceivedCodes() {
  std::lock_guard Guard(FLock);
  return FCodes;
}

// True only when the socket took the whole string in one call.
bool TFakeAdminServer::SendRaw(const std::string& ABytes) {
  const int Fd = FClientFd.load();
  return Fd >= 0 && ::send(Fd, ABytes.data(), ABytes.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(ABytes.size());
}

// All numbers are little-endian. Code 13 with "ab" gives 22 bytes: the frame length 14, the code,
// the data length 2, then the data.
std::string TFakeAdminServer::Frame(std::uint32_t ACode, const std::string& AData) {
  std::string Record;
  for (int I = 0; I < 4; ++I) Record.push_back(static_cast<char>((ACode >> (8 * I)) & 0xFF));
  const std::uint64_t Length = AData.size();
  for (int I = 0; I < 8; ++I) Record.push_back(static_cast<char>((Length >> (8 * I)) & 0xFF));
  Record += AData;
  std::string Frame;
  const std::uint64_t FrameLength = Record.size();
  for (int I = 0; I < 8; ++I) Frame.push_back(static_cast<char>((FrameLength >> (8 * I)) & 0xFF));
  return Frame + Record;
}

void TFakeAdminServer::Drop() {
  // Only the serving thread closes the socket: closed here, under its recv, the number could go
  // to the next accepted console before that recv returns. The shutdown ends the recv at once.
  const int Fd = FClientFd.load();
  if (Fd < 0) return;
  const unsigned Before = FDrops.load();
  ::shutdown(Fd, SHUT_RDWR);
  for (int Waited = 0; FDrops.load() == Before && Waited < 5000; ++Waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool TFakeAdminServer::WaitConnected(int ATimeoutMs) {
  // qWaitFor keeps processing Qt events, so a console window in this thread can go on connecting
  // meanwhile.
  return QTest::qWaitFor([this] { return FClientFd.load() >= 0; }, ATimeoutMs);
}

}  // namespace tarvox::testing
