#pragma once
// The language files' message tables and the cache of parsed files. A language file is an INI
// file beside the program named "<language>.ls": section "_system" (language_id), "_messages"
// (key=text) and one section per window class (property paths, see uTranslateComponents.h).
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>

#include "uMyIniFile.h"

namespace tarvox {

// Every public operation of its subclasses runs under this lock.
class TLockClass {
 protected:
  mutable std::recursive_mutex FCriticalSection;
};

class TTextMessages : public TLockClass {
 public:
  // The decoded text of the trimmed key (any case). A key this table lacks is answered by
  // DefaultTextMessages() (the English file) unless this is that table; else empty.
  QString GetSMsg(const QString& AMsgName) const;
  // Empty keys are ignored; an existing key (any case) gets the new raw value.
  void SetSMsg(const QString& AMsgName, const QString& AValue);
  // All name=value lines of the section of the (cached) file.
  void LoadFromFile(const QString& AFileName, const QString& ASection);
  void LoadFromStrings(const QStringList& AStrings);
  void Clear();
  bool Contains(const QString& AMsgName) const;

  // Decoding of a stored value: one pair of enclosing double quotes is stripped, then, ignoring
  // case and in this order, "\n;" becomes CR LF, \" a quote, \: a colon, \; a semicolon and two
  // backslashes one backslash.
  static QString ProcessTextValue(const QString& ASource);
  // S without one enclosing pair of AQuote (only when longer than one character and both ends
  // are AQuote).
  static QString MyDeQuotedString(const QString& S, QChar AQuote);

 private:
  std::map<QString, QString> FValues;  // key: trimmed, lower-cased name
};

class TLngFilesManager : public TLockClass {
 public:
  // The parsed file of this name (names compare without regard to case); parsed on first use
  // and kept for the life of the process.
  const TMyIniFile& GetMemIniFile(const QString& AFileName);
  void Clear();

 private:
  std::map<QString, std::unique_ptr<TMyIniFile>> FFileList;  // key: lower-cased name
};

// Process-wide state.
TTextMessages& TextMessages();
// The "_messages" of the English file; null until LoadLanguage found that file.
TTextMessages* DefaultTextMessages();
void SetDefaultTextMessages(std::unique_ptr<TTextMessages> AMessages);
TLngFilesManager& LngFilesManager();
QString CurrentLanguageFile();
void SetCurrentLanguageFile(const QString& AFileName);

// The text of a message key in the current language: the one way the programs ask for texts.
inline QString LangText(const char* AKey) { return TextMessages().GetSMsg(QLatin1String(AKey)); }

}  // namespace tarvox
