/*
 * Reads INI text into memory and answers lookups from there. Both ways in, a file or a string, end
 * in Parse, which fills FSections in the order of the text; the read methods go through
 * FindSection and change nothing. Section and entry names are compared without regard to case.
 */
#include "uMyIniFile.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

namespace tarvox {

namespace {

QString DecodeFileText(const QByteArray& ABytes) {
  // A byte-order mark decides; without one the files are UTF-8.
  auto encoding = QStringConverter::encodingForData(ABytes);
  // The detected encoding covers UTF-8, UTF-16 and UTF-32 marks.
  QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
  return decoder(ABytes);
}

}  // namespace

TMyIniFile::TMyIniFile(const QString& AFileName) : FFileName(AFileName) {
  QFile file(AFileName);
  // A file that cannot be opened raises no error: the object stays empty and ReadString returns
  // its defaults.
  if (file.open(QIODevice::ReadOnly)) Parse(DecodeFileText(file.readAll()));
}

TMyIniFile TMyIniFile::FromText(const QString& AText) {
  TMyIniFile ini;
  ini.Parse(AText);
  return ini;
}

void TMyIniFile::Parse(const QString& AText) {
  // Points into FSections, whose elements may move on push_back. That is harmless because the
  // pointer is set again right after each one.
  TSection* current = nullptr;
  const QStringList lines = AText.split(QLatin1Char('\n'));
  for (const QString& rawLine : lines) {
    // Trimming also removes the CR that splitting at LF leaves on lines ending in CR LF.
    const QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      const QString name = line.mid(1, line.size() - 2).trimmed();
      auto found = std::find_if(FSections.begin(), FSections.end(), [&name](const TSection& S) {
        return S.Name.compare(name, Qt::CaseInsensitive) == 0;
      });
      if (found == FSections.end()) {
        FSections.push_back(TSection{name, {}});
        current = &FSections.back();
      } else {
        // A section that appears again continues the first one, so its entries are appended there.
        current = &*found;
      }
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Drops entries before the first section header, lines without "=" and lines with an empty
    // name such as "=x".
    if (current == nullptr || equals <= 0) continue;
    // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c". Repeated names
    // are all kept.
    current->Lines.emplace_back(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
  }
}

const TMyIniFile::TSection* TMyIniFile::FindSection(const QString& AName) const {
  // The result points into FSections and is valid only as long as this object lives and is not
  // parsed again.
  for (const TSection& section : FSections)
    if (section.Name.compare(AName, Qt::CaseInsensitive) == 0) return &section;
  return nullptr;
}

bool TMyIniFile::SectionExists(const QString& ASection) const {
  return FindSection(ASection) != nullptr;
}

QStringList TMyIniFile::ReadSectionValues(const QString& ASection) const {
  QStringList result;
  if (const TSection* section = FindSection(ASection))
    for (const auto& [Name, Value] : section->Lines) result << Name + QLatin1Char('=') + Value;
  return result;
}

QString TMyIniFile::ReadString(const QString& ASection, const QString& AName,
                               const QString& ADefault) const {
  // The first of several equal names wins, whereas ReadSectionValues lists them all. An entry with
  // an empty value returns that empty string and not ADefault.
  if (const TSection* section = FindSection(ASection))
    for (const auto& [Name, Value] : section->Lines)
      if (Name.compare(AName.trimmed(), Qt::CaseInsensitive) == 0) return Value;
  return ADefault;
}

}  // namespace tarvox
