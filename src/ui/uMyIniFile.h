#pragma once
// A parsed INI file as the language files use it: "[section]" lines and "name=value" lines, kept
// in file order with their raw values (the language files decode values themselves; QSettings'
// INI dialect would unescape them its own way). Section names compare without regard to case.
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tarvox {

class TMyIniFile {
 public:
  // Reads the file (UTF-8, or UTF-16 with a byte-order mark). A missing file gives no sections.
  explicit TMyIniFile(const QString& AFileName);
  // Parses text that is already in memory.
  static TMyIniFile FromText(const QString& AText);

  const QString& FileName() const { return FFileName; }
  bool SectionExists(const QString& ASection) const;
  // The section's lines as "name=value", names and values trimmed, in file order.
  QStringList ReadSectionValues(const QString& ASection) const;
  // The raw value of the first line of that name (trimmed, any case), or ADefault.
  QString ReadString(const QString& ASection, const QString& AName, const QString& ADefault) const;

 private:
  TMyIniFile() = default;
  void Parse(const QString& AText);

  struct TSection {
    QString Name;
    std::vector<std::pair<QString, QString>> Lines;
  };
  const TSection* FindSection(const QString& AName) const;

  QString FFileName;
  std::vector<TSection> FSections;
};

}  // namespace tarvox
