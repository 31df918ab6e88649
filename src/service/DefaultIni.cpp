#include "service/DefaultIni.h"

#include <QFileInfo>

#include "common/IniFile.h"
#include "common/SystemSettings.h"

bool WriteDefaultIni(const QString& path) {
  if (QFileInfo::exists(path)) return false;
  IniFile ini(path);
  SystemSettings{}.Write(ini);  // [PC], [AS], [WS] PORT
  ini.WriteBool("WS", "TLS", false);
  ini.WriteBool("WS", "READ_LOGIN", false);
  ini.WriteBool("DDB", "AUTO", false);
  ini.WriteInt("DDB", "OLDER", 3);  // a year
  ini.WriteInt("NEC", "MAIL_CONFIG", 0);
  ini.WriteInt("NEC", "NTF_CONFIG", 0);
  ini.WriteString("MS", "CA_FILE", QString());
  ini.WriteString("MS", "KEY_FILE", QString());
  ini.WriteBool("MQTT", "ENABLED", false);
  ini.WriteString("MQTT", "BROKER", QStringLiteral("localhost:1883"));
  ini.WriteBool("MQTT", "TLS", false);
  ini.WriteString("MQTT", "CA_FILE", QString());
  ini.WriteBool("MQTT", "DISCOVERY", false);
  ini.Flush();
  return QFileInfo::exists(path);
}
