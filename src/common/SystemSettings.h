#pragma once
// The system settings held by the settings dialog, with their INI keys and defaults.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class IniFile;

// A setting whose value cannot be used as written.
struct SettingProblem {
  QString section, key;
  QString value;  // as found
  QString why;    // "not a whole number", "outside 1 to 300"
  int used = 0;   // the default taken instead
};

// The dialog's limits of the three intervals, in seconds.
struct IntRange {
  int min, max;
};
inline constexpr IntRange kPauseRange{1, 300};
inline constexpr IntRange kSaveRange{1, 3600};
inline constexpr IntRange kTimeoutRange{1, 60};

struct SystemSettings {
  int pauseInterval = 10;     // s, PC/PAUSE_INTERVAL
  int saveInterval = 30;      // s, PC/SAVE_INTERVAL
  int commTimeout = 20;       // s, PC/COMM_TIMEOUT
  bool startInTray = false;   // AS/START_IN_TRAY
  bool autostartLog = false;  // AS/AUTOSTART_LOG
  uint16_t webPort = 80;      // WS/PORT
  int retryBackoffMax = 60;   // s, PC/RETRY_BACKOFF_MAX: the longest period of a dead device
  // PC/TCP_KEEP_OPEN: the Modbus TCP endpoints whose connection stays open across readings, as
  // link keys ("tcp host:port"), or "*" for every one; empty: open and close per reading.
  QStringList tcpKeepOpen;

  // Reads the keys. A missing key gives its default; a value that is not a whole number or
  // lies outside its range (the dialog's limits, the port 1 to 65535) gives the default too,
  // and a notice naming the key, the value found and the value used is added to notices.
  // problems, when given, receives the same findings one by one.
  static SystemSettings Read(const IniFile& ini, QStringList* notices = nullptr,
                             std::vector<SettingProblem>* problems = nullptr);
  void Write(IniFile& ini) const;
  // The close check: the reading interval must be shorter than the save interval.
  bool IntervalsValid() const { return pauseInterval < saveInterval; }
};

// Validates the port box text; returns an error message or empty when it is a port 1..65535.
QString ValidatePortText(const QString& text, uint16_t* port);
