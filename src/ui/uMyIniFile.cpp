#include "uMyIniFile.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

namespace tarvox {

namespace {

QString DecodeFileText(const QByteArray& ABytes) {
  // A byte-order mark decides; without one the files are UTF-8.
  auto Encoding = QStringConverter::encodingForData(ABytes);
  QStringDecoder Decoder(Encoding.value_or(QStringConverter::Utf8));
  return Decoder(ABytes);
}

}  // namespace

TMyIniFile::TMyIniFile(const QString& AFileName) : FFileName(AFileName) {
  QFile File(AFileName);
  if (File.open(QIODevice::ReadOnly)) Parse(DecodeFileText(File.readAll()));
}

TMyIniFile TMyIniFile::FromText(const QString& AText) {
  TMyIniFile Ini;
  Ini.Parse(AText);
  return Ini;
}

void TMyIniFile::Parse(const QString& AText) {
  TSection* Current = nullptr;
  const QStringList Lines = AText.split(QLatin1Char('\n'));
  for (const QString& RawLine : Lines) {
    const QString Line = RawLine.trimmed();
    if (Line.isEmpty() || Line.startsWith(QLatin1Char(';'))) continue;
    if (Line.startsWith(QLatin1Char('[')) && Line.endsWith(QLatin1Char(']'))) {
      const QString Name = Line.mid(1, Line.size() - 2).trimmed();
      auto Found = std::find_if(FSections.begin(), FSections.end(), [&Name](const TSection& S) {
        return S.Name.compare(Name, Qt::CaseInsensitive) == 0;
      });
      if (Found == FSections.end()) {
        FSections.push_back(TSection{Name, {}});
        Current = &FSections.back();
      } else {
        Current = &*Found;
      }
      continue;
    }
    const qsizetype Equals = Line.indexOf(QLatin1Char('='));
    if (Current == nullptr || Equals <= 0) continue;
    Current->Lines.emplace_back(Line.left(Equals).trimmed(), Line.mid(Equals + 1).trimmed());
  }
}

const TMyIniFile::TSection* TMyIniFile::FindSection(const QString& AName) const {
  for (const TSection& Section : FSections)
    if (Section.Name.compare(AName, Qt::CaseInsensitive) == 0) return &Section;
  return nullptr;
}

bool TMyIniFile::SectionExists(const QString& ASection) const {
  return FindSection(ASection) != nullptr;
}

QStringList TMyIniFile::ReadSectionValues(const QString& ASection) const {
  QStringList Result;
  if (const TSection* Section = FindSection(ASection))
    for (const auto& [Name, Value] : Section->Lines) Result << Name + QLatin1Char('=') + Value;
  return Result;
}

QString TMyIniFile::ReadString(const QString& ASection, const QString& AName,
                               const QString& ADefault) const {
  if (const TSection* Section = FindSection(ASection))
    for (const auto& [Name, Value] : Section->Lines)
      if (Name.compare(AName.trimmed(), Qt::CaseInsensitive) == 0) return Value;
  return ADefault;
}

}  // namespace tarvox
