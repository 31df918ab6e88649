#pragma once
#include <QString>
// The address shown in the status bar: the first non-loopback IPv4 address of this computer,
// else the first address its host name resolves to; empty when none is found.
QString HostAddress();
