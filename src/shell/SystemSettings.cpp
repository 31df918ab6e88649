/*
 * Maps the system settings to and from the INI file. Section PC holds the pause, save and
 * communication timeout values (defaults 10, 30 and 20), AS holds the tray and autostart flags,
 * and WS holds the web port (default 80). ValidatePortText checks a port typed by the user.
 */
#include "shell/SystemSettings.h"

#include "shell/IniFile.h"

SystemSettings SystemSettings::Read(const IniFile& ini) {
  SystemSettings s;
  s.pauseInterval = ini.ReadInt("PC", "PAUSE_INTERVAL", 10);
  s.saveInterval = ini.ReadInt("PC", "SAVE_INTERVAL", 30);
  s.commTimeout = ini.ReadInt("PC", "COMM_TIMEOUT", 20);
  s.startInTray = ini.ReadBool("AS", "START_IN_TRAY", false);
  s.autostartLog = ini.ReadBool("AS", "AUTOSTART_LOG", false);
  s.webPort = uint16_t(ini.ReadInt("WS", "PORT", 80));
  return s;
}

void SystemSettings::Write(IniFile& ini) const {
  ini.WriteInt("PC", "PAUSE_INTERVAL", pauseInterval);
  ini.WriteInt("PC", "SAVE_INTERVAL", saveInterval);
  ini.WriteInt("PC", "COMM_TIMEOUT", commTimeout);
  ini.WriteBool("AS", "START_IN_TRAY", startInTray);
  ini.WriteBool("AS", "AUTOSTART_LOG", autostartLog);
  ini.WriteInt("WS", "PORT", webPort);
}

// The text is trimmed, so " 8080 " gives 8080, while "0", "65536" or "" give the message. port may
// be null and is written only on success; an empty result means valid.
QString ValidatePortText(const QString& text, uint16_t* port) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  if (text.trimmed().isEmpty() || !ok || n < 1 || n > 65535)
    return QStringLiteral("The web server port must be a number from 1 to 65535.");
  if (port) *port = uint16_t(n);
  return {};
}
