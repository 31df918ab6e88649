/*
 * Finds an IPv4 address to show: a non-loopback interface address first, else one the host name
 * resolves to, else an empty string.
 */
#include "desktop/shell/HostAddress.h"

#include <QHostInfo>
#include <QNetworkInterface>

QString HostAddress() {
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
  }
  const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
  for (const QHostAddress& a : info.addresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol) return a.toString();
  return {};
}
