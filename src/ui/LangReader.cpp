/*
 * Turns message keys into display text. A lookup normalises the key, searches the table under that
 * table's lock and decodes the raw value on the way out; a miss goes on to the default table.
 * Loading takes a section from the cache of parsed files and copies its lines into a table. The
 * process-wide objects sit in one state built on first use.
 */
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
  static TLanguageState instance;
  return instance;
}

}  // namespace

// The table's lock is released before the fallback is asked, so this call does not hold one
// table's lock while waiting for another's. A key stored with an empty value counts as found and
// gives empty text without a fallback.
QString TTextMessages::GetSMsg(const QString& AMsgName) const {
  {
    std::lock_guard guard(FCriticalSection);
    auto found = FValues.find(KeyOf(AMsgName));
    if (found != FValues.end()) return ProcessTextValue(found->second);
  }
  TTextMessages* fallback = DefaultTextMessages();
  if (fallback != nullptr && fallback != this) return fallback->GetSMsg(AMsgName);
  return {};
}

bool TTextMessages::Contains(const QString& AMsgName) const {
  std::lock_guard guard(FCriticalSection);
  return FValues.count(KeyOf(AMsgName)) != 0;
}

void TTextMessages::SetSMsg(const QString& AMsgName, const QString& AValue) {
  const QString key = KeyOf(AMsgName);
  if (key.isEmpty()) return;
  std::lock_guard guard(FCriticalSection);
  FValues[key] = AValue;
}

void TTextMessages::LoadFromFile(const QString& AFileName, const QString& ASection) {
  LoadFromStrings(LngFilesManager().GetMemIniFile(AFileName).ReadSectionValues(ASection));
}

void TTextMessages::LoadFromStrings(const QStringList& AStrings) {
  // Held across the whole load so that lookups do not see a half-loaded section. SetSMsg locks
  // again, which needs the recursive mutex.
  std::lock_guard guard(FCriticalSection);
  for (const QString& line : AStrings) {
    // The first equals sign splits: a=b=c stores b=c under a.
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0) continue;
    SetSMsg(line.left(equals), line.mid(equals + 1));
  }
}

void TTextMessages::Clear() {
  std::lock_guard guard(FCriticalSection);
  FValues.clear();
}

QString TTextMessages::MyDeQuotedString(const QString& S, QChar AQuote) {
  if (S.size() > 1 && S.front() == AQuote && S.back() == AQuote) return S.mid(1, S.size() - 2);
  return S;
}

QString TTextMessages::ProcessTextValue(const QString& ASource) {
  QString text = MyDeQuotedString(ASource, QLatin1Char('"'));
  text.replace(QLatin1String("\\n;"), QLatin1String("\r\n"), Qt::CaseInsensitive);
  text.replace(QLatin1String("\\\""), QLatin1String("\""));
  text.replace(QLatin1String("\\:"), QLatin1String(":"));
  text.replace(QLatin1String("\\;"), QLatin1String(";"));
  // Backslash pairs go last because each pass works on the result of the one before: \\; loses a
  // backslash to the semicolon pass and ends as \;, where an earlier pair pass would leave a bare
  // semicolon.
  text.replace(QLatin1String("\\\\"), QLatin1String("\\"));
  return text;
}

const TMyIniFile& TLngFilesManager::GetMemIniFile(const QString& AFileName) {
  std::lock_guard guard(FCriticalSection);
  // The map holds pointers, so returned references survive later insertions, until Clear()
  // destroys the files.
  auto& slot = FFileList[AFileName.toLower()];
  if (!slot) slot = std::make_unique<TMyIniFile>(AFileName);
  return *slot;
}

void TLngFilesManager::Clear() {
  std::lock_guard guard(FCriticalSection);
  FFileList.clear();
}

TTextMessages& TextMessages() { return State().Messages; }

TTextMessages* DefaultTextMessages() {
  std::lock_guard guard(State().Lock);
  return State().DefaultMessages.get();
}

void SetDefaultTextMessages(std::unique_ptr<TTextMessages> AMessages) {
  std::lock_guard guard(State().Lock);
  State().DefaultMessages = std::move(AMessages);
}

TLngFilesManager& LngFilesManager() { return State().Files; }

QString CurrentLanguageFile() {
  std::lock_guard guard(State().Lock);
  return State().CurrentFile;
}

void SetCurrentLanguageFile(const QString& AFileName) {
  std::lock_guard guard(State().Lock);
  State().CurrentFile = AFileName;
}

}  // namespace tarvox
