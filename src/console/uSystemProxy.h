#pragma once
// The desktop's proxy setting, read the Linux way: the http_proxy / HTTP_PROXY environment, and
// where the GNOME settings tool is present, its manual proxy.
#include <QString>
#include <optional>

namespace tarvox {

struct TProxyAddress {
  QString Server;
  int Port = 0;  // 0 when the text named no positive port
};

// The proxy list text of the desktop ("gw:3128", "http=gw:3128;https=gw2:3129"); nullopt when no
// explicit proxy is set.
std::optional<QString> ReadSystemProxyList();

// Server and port of a proxy list text: the "http=" entry when there is one, split at the first
// ":". A URL form ("http://user:pw@gw:3128/") is reduced to its host and port first.
TProxyAddress ParseProxyList(const QString& AList);

}  // namespace tarvox
