#include "uCommandLineOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <vector>

#include "uCommonUtils.h"

namespace tarvox {

namespace {

QString FromUtf8(const std::string& AText) { return QString::fromUtf8(AText); }

// A settings field as JSON: texts as text (a PIN in the clear, as the console shows it), bytes
// as Base64, lists as arrays.
QJsonValue FieldJson(const std::string& AValue, TFieldCoding ACoding) {
  if (ACoding == TFieldCoding::Base64Data)
    return QString::fromLatin1(QByteArray::fromStdString(AValue).toBase64());
  return FromUtf8(AValue);
}
QJsonValue FieldJson(const std::vector<std::string>& AItems, TFieldCoding) {
  QJsonArray array;
  for (const std::string& item : AItems) array.append(FromUtf8(item));
  return array;
}
QJsonValue FieldJson(std::int32_t AValue, TFieldCoding) { return AValue; }
QJsonValue FieldJson(bool AValue, TFieldCoding) { return AValue; }

}  // namespace

// Collects the header and all rows first, because a column's width is known only after its longest
// cell. An empty list yields the header line alone.
std::string ChannelTable(const TMyIOCPClientInfoList& AList, bool AActive) {
  QStringList header{QStringLiteral("#"), QStringLiteral("ID"), QStringLiteral("IP"),
                     QStringLiteral("Computer")};
  if (AActive) header << QStringLiteral("Read") << QStringLiteral("Written");
  // The indexes follow the header above: # is 0, Read and Written are 4 and 5. Inserting a column
  // before those two moves the limit.
  const auto isNumberColumn = [](qsizetype AColumn) { return AColumn == 0 || AColumn >= 4; };

  std::vector<QStringList> rows{header};
  int number = 0;
  for (const auto& entry : AList.ClientList) {
    // The number is only the position in this list, starting at 1 in each call. The ID column
    // shows the decorated Internet-ID, not entry->ID, which ChannelJson writes as "id".
    QStringList row{QString::number(++number),
                    FromUtf8(TMyCommonUtils::DecorateInternetId(entry->InternetId)),
                    FromUtf8(entry->IP), FromUtf8(entry->Version.DeviceName)};
    if (AActive) row << QString::number(entry->BytesRead) << QString::number(entry->BytesWritten);
    rows.push_back(row);
  }
  // Sized by the header, so each row must have as many cells as it has: 4, or 6 when AActive is
  // set.
  std::vector<qsizetype> widths(static_cast<std::size_t>(header.size()), 0);
  for (const QStringList& row : rows)
    for (qsizetype c = 0; c < row.size(); ++c)
      widths[static_cast<std::size_t>(c)] =
          std::max(widths[static_cast<std::size_t>(c)], row[c].size());
  QString out;
  for (const QStringList& row : rows) {
    QString line;
    for (qsizetype c = 0; c < row.size(); ++c) {
      const auto width = static_cast<int>(widths[static_cast<std::size_t>(c)]);
      if (c > 0) line += QStringLiteral("  ");
      // With 12 channels the # column is 2 wide, so 1 is printed as " 1". The padding of a
      // left-aligned last cell is cut off again below.
      line += isNumberColumn(c) ? row[c].rightJustified(width) : row[c].leftJustified(width);
    }
    while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    out += line + QLatin1Char('\n');
  }
  return out.toStdString();
}

// An empty list gives an empty array. Compact output contains no line break, so a caller that
// prints several arrays has to separate them. QJsonObject orders its keys by name, not by
// insertion, so bytes_read comes first.
std::string ChannelJson(const TMyIOCPClientInfoList& AList, bool ACompact) {
  QJsonArray channels;
  int number = 0;
  for (const auto& entry : AList.ClientList) {
    QJsonObject channel;
    channel[QStringLiteral("number")] = ++number;
    channel[QStringLiteral("id")] = FromUtf8(entry->ID);
    channel[QStringLiteral("internet_id")] =
        FromUtf8(TMyCommonUtils::DecorateInternetId(entry->InternetId));
    channel[QStringLiteral("ip")] = FromUtf8(entry->IP);
    channel[QStringLiteral("computer")] = FromUtf8(entry->Version.DeviceName);
    channel[QStringLiteral("kind")] = entry->Kind;
    channel[QStringLiteral("bytes_read")] = static_cast<qint64>(entry->BytesRead);
    channel[QStringLiteral("bytes_written")] = static_cast<qint64>(entry->BytesWritten);
    channels.append(channel);
  }
  return QJsonDocument(channels)
      .toJson(ACompact ? QJsonDocument::Compact : QJsonDocument::Indented)
      .toStdString();
}

std::string ConfigJson(const TInetIdConfigSettings& AConfig) {
  QJsonObject values;
  ForEachField(kConfigSettingsFields, [&](const auto& AField) {
    if (!AField.Secret)
      values[QString::fromLatin1(AField.Name)] = FieldJson(AConfig.*(AField.Member), AField.Coding);
  });
  return QJsonDocument(values).toJson(QJsonDocument::Indented).toStdString();
}

}  // namespace tarvox
