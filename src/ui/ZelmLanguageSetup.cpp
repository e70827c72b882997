/*
 * Finds the language files, matches them to the system's locale and makes one language current for
 * the whole program. Both LoadLanguage and SwitchLanguage check that the file exists, translate
 * the windows, replace the message table and raise LanguageChanged last. LoadLanguage works from a
 * language name and also sets up the English fallback; SwitchLanguage takes a file path and leaves
 * that fallback alone. The folder override is shared state behind a mutex, while the loading steps
 * take no lock of their own.
 */
#include "ZelmLanguageSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <map>
#include <mutex>

#include "LangReader.h"
#include "uTranslateComponents.h"

namespace tarvox {

namespace {

// Guards GLanguageFolder, where an empty string means that no override is set.
std::mutex GFolderLock;
QString GLanguageFolder;

constexpr const char* kEnglish = "English";

// Primary language identifiers of Windows, and the sub-language of the countries whose
// identifier is not the language's first (English (United Kingdom) is 2057, not 1033).
struct TLanguageIds {
  int Primary;
  std::map<QLocale::Territory, int> SubLanguages;  // territory -> sub-language; default 1
};

const std::map<QLocale::Language, TLanguageIds>& LanguageTable() {
  // Built once, on the first call. A country needs an entry only if its sub-language is not 1:
  // Germany and the United States are absent, Austria is listed with 3.
  static const std::map<QLocale::Language, TLanguageIds> table = {
      {QLocale::English,
       {0x09,
        {{QLocale::UnitedKingdom, 2},
         {QLocale::Australia, 3},
         {QLocale::Canada, 4},
         {QLocale::NewZealand, 5},
         {QLocale::Ireland, 6}}}},
      {QLocale::German,
       {0x07, {{QLocale::Switzerland, 2}, {QLocale::Austria, 3}, {QLocale::Luxembourg, 4}}}},
      {QLocale::French,
       {0x0C, {{QLocale::Belgium, 2}, {QLocale::Canada, 3}, {QLocale::Switzerland, 4}}}},
      {QLocale::Spanish, {0x0A, {{QLocale::Spain, 3}, {QLocale::Mexico, 2}}}},
      {QLocale::Italian, {0x10, {{QLocale::Switzerland, 2}}}},
      {QLocale::Portuguese, {0x16, {{QLocale::Portugal, 2}}}},
      {QLocale::Dutch, {0x13, {{QLocale::Belgium, 2}}}},
      {QLocale::Russian, {0x19, {}}},
      {QLocale::Ukrainian, {0x22, {}}},
      {QLocale::Polish, {0x15, {}}},
      {QLocale::Czech, {0x05, {}}},
      {QLocale::Slovak, {0x1B, {}}},
      {QLocale::Hungarian, {0x0E, {}}},
      {QLocale::Romanian, {0x18, {}}},
      {QLocale::Bulgarian, {0x02, {}}},
      {QLocale::Greek, {0x08, {}}},
      {QLocale::Turkish, {0x1F, {}}},
      {QLocale::Swedish, {0x1D, {}}},
      {QLocale::Danish, {0x06, {}}},
      {QLocale::NorwegianBokmal, {0x14, {}}},
      {QLocale::Finnish, {0x0B, {}}},
      {QLocale::Japanese, {0x11, {}}},
      {QLocale::Korean, {0x12, {}}},
      {QLocale::Chinese, {0x04, {{QLocale::China, 2}, {QLocale::Singapore, 4}}}},
      {QLocale::Hebrew, {0x0D, {}}},
      {QLocale::Arabic, {0x01, {}}},
  };
  return table;
}

void LoadMessages(const QString& AFileName) {
  // Clearing first keeps messages of the previous language from surviving where the new file has
  // no such entry.
  TextMessages().Clear();
  TextMessages().LoadFromFile(AFileName, QStringLiteral("_messages"));
  SetCurrentLanguageFile(AFileName);
}

}  // namespace

QString LanguageFolder() {
  std::lock_guard guard(GFolderLock);
  if (!GLanguageFolder.isEmpty()) return GLanguageFolder;
  // Needs an existing QCoreApplication. Setting an empty folder through SetLanguageFolder leads
  // back here.
  return QCoreApplication::applicationDirPath();
}

void SetLanguageFolder(const QString& AFolder) {
  std::lock_guard guard(GFolderLock);
  GLanguageFolder = AFolder;
}

QStringList LanguageFiles(const QString& AExtension) {
  QDir folder(LanguageFolder());
  QStringList result;
  const QStringList names =
      folder.entryList({QStringLiteral("*.") + AExtension}, QDir::Files, QDir::Name);
  for (const QString& name : names) result << folder.filePath(name);
  return result;
}

QString LanguageFilePath(const QString& ALanguage, const QString& AExtension) {
  return QDir(LanguageFolder()).filePath(ALanguage + QLatin1Char('.') + AExtension);
}

int WindowsLanguageId(const QLocale& ALocale) {
  const auto& table = LanguageTable();
  auto found = table.find(ALocale.language());
  if (found == table.end()) return 0;
  // Countries that the table does not list get 1, so German in an unlisted country counts as
  // German (Germany), 1031.
  int subLanguage = 1;
  auto sub = found->second.SubLanguages.find(ALocale.territory());
  if (sub != found->second.SubLanguages.end()) subLanguage = sub->second;
  // Spanish without a country is Spain's modern sort, as Windows picks it.
  if (ALocale.language() == QLocale::Spanish && ALocale.territory() == QLocale::AnyTerritory)
    subLanguage = 3;
  // The sub-language sits above the ten bits of the primary language. English (United Kingdom): 2
  // << 10 is 2048, and with 0x09 that makes 2057. Spanish (Spain): 3 << 10 is 3072, and with 0x0A
  // that makes 3082.
  return (subLanguage << 10) | found->second.Primary;
}

QString GetSystemLanguageName(const QStringList& AFiles, const QLocale& ALocale) {
  const int systemId = WindowsLanguageId(ALocale);
  for (const QString& file : AFiles) {
    if (!QFileInfo::exists(file)) continue;
    const TMyIniFile& ini = LngFilesManager().GetMemIniFile(file);
    bool ok = false;
    // The identifier is read as a decimal number, so "1033" is understood and "0x409" is not; ok
    // is then false and the file is passed over.
    const int id =
        ini.ReadString(QStringLiteral("_system"), QStringLiteral("language_id"), {}).toInt(&ok);
    // The test for 0 keeps a locale outside the table from matching a file that states 0 as its
    // identifier. When several files share an identifier, the order of AFiles decides.
    if (ok && systemId != 0 && id == systemId) return QFileInfo(file).completeBaseName();
  }
  return QString::fromLatin1(kEnglish);
}

bool LoadLanguage(const QString& ALanguage, const QString& AExtension) {
  QString language = ALanguage.trimmed();
  if (language.isEmpty()) language = GetSystemLanguageName(LanguageFiles(AExtension));
  const QString fileName = LanguageFilePath(language, AExtension);
  // This check comes before any change, so after a failure the previous language is still fully in
  // place.
  if (!QFileInfo::exists(fileName)) return false;
  TranslateComponents(nullptr, fileName);
  LoadMessages(fileName);
  const QString englishFile = LanguageFilePath(QString::fromLatin1(kEnglish), AExtension);
  // The English file is loaded even when English is the chosen language. Without that file the
  // fallback table is left untouched and the call still succeeds.
  if (QFileInfo::exists(englishFile)) {
    auto english = std::make_unique<TTextMessages>();
    english->LoadFromFile(englishFile, QStringLiteral("_messages"));
    SetDefaultTextMessages(std::move(english));
  }
  // Raised last, because the slots run during the emit when connected directly and should already
  // find the new messages and file name.
  emit LanguageNotifier().LanguageChanged();
  return true;
}

bool SwitchLanguage(const QString& AFileName) {
  if (!QFileInfo::exists(AFileName)) return false;
  TranslateComponents(nullptr, AFileName);
  LoadMessages(AFileName);
  emit LanguageNotifier().LanguageChanged();
  return true;
}

TLanguageNotifier& LanguageNotifier() {
  // One shared instance, created on first use, so windows that connect and the functions that emit
  // meet at the same object.
  static TLanguageNotifier instance;
  return instance;
}

}  // namespace tarvox
