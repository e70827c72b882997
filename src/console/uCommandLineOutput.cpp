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

QJsonArray StringArray(const std::vector<std::string>& AItems) {
  QJsonArray Array;
  for (const std::string& Item : AItems) Array.append(FromUtf8(Item));
  return Array;
}

}  // namespace

std::string ChannelTable(const TMyIOCPClientInfoList& AList, bool AActive) {
  QStringList Header{QStringLiteral("#"), QStringLiteral("ID"), QStringLiteral("IP"),
                     QStringLiteral("Computer")};
  if (AActive) Header << QStringLiteral("Read") << QStringLiteral("Written");
  const auto IsNumberColumn = [](qsizetype AColumn) { return AColumn == 0 || AColumn >= 4; };

  std::vector<QStringList> Rows{Header};
  int Number = 0;
  for (const auto& Entry : AList.ClientList) {
    QStringList Row{QString::number(++Number),
                    FromUtf8(TMyCommonUtils::DecorateInternetId(Entry->InternetId)),
                    FromUtf8(Entry->IP), FromUtf8(Entry->Version.DeviceName)};
    if (AActive) Row << QString::number(Entry->BytesRead) << QString::number(Entry->BytesWritten);
    Rows.push_back(Row);
  }
  std::vector<qsizetype> Widths(static_cast<std::size_t>(Header.size()), 0);
  for (const QStringList& Row : Rows)
    for (qsizetype C = 0; C < Row.size(); ++C)
      Widths[static_cast<std::size_t>(C)] =
          std::max(Widths[static_cast<std::size_t>(C)], Row[C].size());
  QString Out;
  for (const QStringList& Row : Rows) {
    QString Line;
    for (qsizetype C = 0; C < Row.size(); ++C) {
      const auto Width = static_cast<int>(Widths[static_cast<std::size_t>(C)]);
      if (C > 0) Line += QStringLiteral("  ");
      Line += IsNumberColumn(C) ? Row[C].rightJustified(Width) : Row[C].leftJustified(Width);
    }
    while (Line.endsWith(QLatin1Char(' '))) Line.chop(1);
    Out += Line + QLatin1Char('\n');
  }
  return Out.toStdString();
}

std::string ChannelJson(const TMyIOCPClientInfoList& AList, bool ACompact) {
  QJsonArray Channels;
  int Number = 0;
  for (const auto& Entry : AList.ClientList) {
    QJsonObject Channel;
    Channel[QStringLiteral("number")] = ++Number;
    Channel[QStringLiteral("id")] = FromUtf8(Entry->ID);
    Channel[QStringLiteral("internet_id")] =
        FromUtf8(TMyCommonUtils::DecorateInternetId(Entry->InternetId));
    Channel[QStringLiteral("ip")] = FromUtf8(Entry->IP);
    Channel[QStringLiteral("computer")] = FromUtf8(Entry->Version.DeviceName);
    Channel[QStringLiteral("kind")] = Entry->Kind;
    Channel[QStringLiteral("bytes_read")] = static_cast<qint64>(Entry->BytesRead);
    Channel[QStringLiteral("bytes_written")] = static_cast<qint64>(Entry->BytesWritten);
    Channels.append(Channel);
  }
  return QJsonDocument(Channels)
      .toJson(ACompact ? QJsonDocument::Compact : QJsonDocument::Indented)
      .toStdString();
}

std::string ConfigJson(const TInetIdConfigSettings& AConfig) {
  QJsonObject Values;
  Values[QStringLiteral("port_list")] = FromUtf8(AConfig.PortList);
  Values[QStringLiteral("use_ip_v6")] = AConfig.UseIPv6;
  Values[QStringLiteral("filter_white_list")] = StringArray(AConfig.FilterWhiteList);
  Values[QStringLiteral("filter_black_list")] = StringArray(AConfig.FilterBlackList);
  Values[QStringLiteral("filter_kind")] = AConfig.FilterKind;
  Values[QStringLiteral("address_book_sync")] = AConfig.AddressBookSync;
  Values[QStringLiteral("address_book_protect")] = AConfig.AddressBookProtect;
  Values[QStringLiteral("address_book_pwd")] = FromUtf8(AConfig.AddressBookPwd);
  Values[QStringLiteral("address_book_settings")] = FromUtf8(AConfig.AddressBookSettings);
  Values[QStringLiteral("log_event_and_error")] = AConfig.LogEventAndError;
  Values[QStringLiteral("log_connection")] = AConfig.LogConnection;
  Values[QStringLiteral("server_public_key")] = FromUtf8(AConfig.ServerPublicKey);
  Values[QStringLiteral("auto_import_ab_id")] = FromUtf8(AConfig.AutoImportABId);
  Values[QStringLiteral("auto_import_group_id")] = FromUtf8(AConfig.AutoImportABGroupId);
  Values[QStringLiteral("auto_import_default_connection")] =
      FromUtf8(AConfig.AutoImportDefaultConnection);
  Values[QStringLiteral("use_pin")] = AConfig.UsePin;
  Values[QStringLiteral("pin")] = FromUtf8(AConfig.Pin);
  Values[QStringLiteral("pin_for_viewer")] = AConfig.PinForViewer;
  Values[QStringLiteral("use_transport_acl")] = AConfig.UseTransportACL;
  Values[QStringLiteral("transport_acl_data")] =
      QString::fromLatin1(QByteArray::fromStdString(AConfig.TransportACLData).toBase64());
  return QJsonDocument(Values).toJson(QJsonDocument::Indented).toStdString();
}

}  // namespace tarvox
