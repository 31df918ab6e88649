#include "service/DefaultIni.h"

#include <QFileInfo>

#include "common/IniFile.h"
#include "common/SystemSettings.h"

bool WriteDefaultIni(const QString& path) {
  if (QFileInfo::exists(path)) return false;
  IniFile ini(path);
  SystemSettings{}.Write(ini);  // [PC], [AS], [WS] PORT
  ini.WriteInt("PC", "RETRY_BACKOFF_MAX", SystemSettings{}.retryBackoffMax);
  ini.WriteString("PC", "TCP_KEEP_OPEN", QString());  // a connection per reading
  ini.WriteBool("WS", "TLS", false);
  ini.WriteBool("WS", "READ_LOGIN", false);
  ini.WriteBool("DDB", "AUTO", false);
  ini.WriteInt("DDB", "OLDER", 3);  // a year
  ini.WriteInt("NEC", "MAIL_CONFIG", 0);
  ini.WriteInt("NEC", "NTF_CONFIG", 0);
  ini.WriteInt("NEC", "REPEAT_MIN", 0);    // no repeated notice
  ini.WriteInt("NEC", "ESCALATE_MIN", 0);  // no second list
  ini.WriteString("MS", "CA_FILE", QString());
  ini.WriteInt("MS", "PORT", 0);  // the port of the host field, or the protocol's
  ini.WriteBool("MS", "TLS", false);
  ini.WriteString("MS", "KEY_FILE", QString());
  ini.WriteBool("CH_WEBHOOK", "ENABLED", false);
  ini.WriteInt("CH_WEBHOOK", "EVENTS", 31);  // every kind of event
  ini.WriteString("CH_WEBHOOK", "URL", QString());
  ini.WriteBool("MQTT", "ENABLED", false);
  ini.WriteString("MQTT", "BROKER", QStringLiteral("localhost:1883"));
  ini.WriteBool("MQTT", "TLS", false);
  ini.WriteString("MQTT", "CA_FILE", QString());
  ini.WriteBool("MQTT", "DISCOVERY", false);
  for (const char* key : {"DAILY_TO", "WEEKLY_TO", "MONTHLY_TO", "DEVICES", "PDF_HELPER"})
    ini.WriteString("RP", QLatin1String(key), QString());  // no scheduled reports, PDFs as found
  ini.Flush();
  return QFileInfo::exists(path);
}
