#include "LangReader.h"

namespace tarvox {

namespace {

QString KeyOf(const QString& AName) { return AName.trimmed().toLower(); }

struct TLanguageState {
  std::mutex Lock;  // guards the pointer and the file name, not the tables (they lock themselves)
  TTextMessages Messages;
  std::unique_ptr<TTextMessages> DefaultMessages;
  TLngFilesManager Files;
  QString CurrentFile;
};

TLanguageState& State() {
  static TLanguageState Instance;
  return Instance;
}

}  // namespace

QString TTextMessages::GetSMsg(const QString& AMsgName) const {
  {
    std::lock_guard Guard(FCriticalSection);
    auto Found = FValues.find(KeyOf(AMsgName));
    if (Found != FValues.end()) return ProcessTextValue(Found->second);
  }
  TTextMessages* Fallback = DefaultTextMessages();
  if (Fallback != nullptr && Fallback != this) return Fallback->GetSMsg(AMsgName);
  return {};
}

bool TTextMessages::Contains(const QString& AMsgName) const {
  std::lock_guard Guard(FCriticalSection);
  return FValues.count(KeyOf(AMsgName)) != 0;
}

void TTextMessages::SetSMsg(const QString& AMsgName, const QString& AValue) {
  const QString Key = KeyOf(AMsgName);
  if (Key.isEmpty()) return;
  std::lock_guard Guard(FCriticalSection);
  FValues[Key] = AValue;
}

void TTextMessages::LoadFromFile(const QString& AFileName, const QString& ASection) {
  LoadFromStrings(LngFilesManager().GetMemIniFile(AFileName).ReadSectionValues(ASection));
}

void TTextMessages::LoadFromStrings(const QStringList& AStrings) {
  std::lock_guard Guard(FCriticalSection);
  for (const QString& Line : AStrings) {
    const qsizetype Equals = Line.indexOf(QLatin1Char('='));
    if (Equals < 0) continue;
    SetSMsg(Line.left(Equals), Line.mid(Equals + 1));
  }
}

void TTextMessages::Clear() {
  std::lock_guard Guard(FCriticalSection);
  FValues.clear();
}

QString TTextMessages::MyDeQuotedString(const QString& S, QChar AQuote) {
  if (S.size() > 1 && S.front() == AQuote && S.back() == AQuote) return S.mid(1, S.size() - 2);
  return S;
}

QString TTextMessages::ProcessTextValue(const QString& ASource) {
  QString Text = MyDeQuotedString(ASource, QLatin1Char('"'));
  Text.replace(QLatin1String("\\n;"), QLatin1String("\r\n"), Qt::CaseInsensitive);
  Text.replace(QLatin1String("\\\""), QLatin1String("\""));
  Text.replace(QLatin1String("\\:"), QLatin1String(":"));
  Text.replace(QLatin1String("\\;"), QLatin1String(";"));
  Text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
  return Text;
}

const TMyIniFile& TLngFilesManager::GetMemIniFile(const QString& AFileName) {
  std::lock_guard Guard(FCriticalSection);
  auto& Slot = FFileList[AFileName.toLower()];
  if (!Slot) Slot = std::make_unique<TMyIniFile>(AFileName);
  return *Slot;
}

void TLngFilesManager::Clear() {
  std::lock_guard Guard(FCriticalSection);
  FFileList.clear();
}

TTextMessages& TextMessages() { return State().Messages; }

TTextMessages* DefaultTextMessages() {
  std::lock_guard Guard(State().Lock);
  return State().DefaultMessages.get();
}

void SetDefaultTextMessages(std::unique_ptr<TTextMessages> AMessages) {
  std::lock_guard Guard(State().Lock);
  State().DefaultMessages = std::move(AMessages);
}

TLngFilesManager& LngFilesManager() { return State().Files; }

QString CurrentLanguageFile() {
  std::lock_guard Guard(State().Lock);
  return State().CurrentFile;
}

void SetCurrentLanguageFile(const QString& AFileName) {
  std::lock_guard Guard(State().Lock);
  State().CurrentFile = AFileName;
}

}  // namespace tarvox
