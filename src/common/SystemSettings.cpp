/*
 * Reads and writes the system settings kept in the INI file. Read passes every integer key through
 * ReadChecked, which checks it against inclusive limits. An unusable value falls back to the key's
 * default and is reported to the optional notice and problem lists carried in Findings.
 * TCP_KEEP_OPEN is parsed separately into link keys. ValidatePortText applies the port rule to the
 * dialog's text box.
 */
#include "common/SystemSettings.h"

#include <limits>

#include "common/IniFile.h"

namespace {

// One integer key with its limits; yes/no keys take any integer.
struct IntKey {
  const char* section;
  const char* key;
  // Inclusive limits, checked against the 64-bit parse, so a value beyond the int range is
  // reported as outside rather than wrapped.
  int min, max, def;
};

// Either pointer may be null, and then that kind of report is skipped.
struct Findings {
  QStringList* notices;
  std::vector<SettingProblem>* problems;
};

int ReadChecked(const IniFile& ini, const IntKey& k, const Findings& out) {
  const QString raw = ini.ReadString(QLatin1String(k.section), QLatin1String(k.key));
  // A null string marks a missing key, since it is the ReadString default. A missing key gives the
  // default without any report.
  if (raw.isNull()) return k.def;  // missing: the default, nothing to tell
  bool ok = false;
  // Parsed as long long, so "5000000000" fails the range check instead of overflowing. Whitespace
  // around the number is allowed.
  const qlonglong n = raw.trimmed().toLongLong(&ok);
  const bool cut = raw.contains(QChar(0));  // a NUL would end the text early: never a number
  if (ok && !cut && n >= k.min && n <= k.max) return int(n);
  // For example, PAUSE_INTERVAL = 500 gives "outside 1 to 300" and 10 is used, while "ten" gives
  // "not a whole number".
  const QString why = ok && !cut ? QStringLiteral("outside %1 to %2").arg(k.min).arg(k.max)
                                 : QStringLiteral("not a whole number");
  if (out.notices)
    out.notices->append(
        QStringLiteral("Setting %1/%2 = %3 is %4; %5 is used.")
            .arg(QLatin1String(k.section), QLatin1String(k.key), IniFile::QuoteValue(raw), why)
            .arg(k.def));
  if (out.problems)
    out.problems->push_back({QLatin1String(k.section), QLatin1String(k.key), raw, why, k.def});
  return k.def;
}

constexpr int kAnyInt = std::numeric_limits<int>::max();

// "all", or endpoints "host:port" separated by commas; an entry that is no endpoint is told
// and left out.
QStringList ReadKeepOpen(const IniFile& ini, const Findings& out) {
  const QString raw = ini.ReadString(QStringLiteral("PC"), QStringLiteral("TCP_KEEP_OPEN"));
  QStringList keys;
  // "all" in any case, with spaces around it, gives the single key "*". An empty or missing value
  // gives an empty list.
  if (raw.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) return {"*"};
  for (const QString& part : raw.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString e = part.trimmed().toLower();
    const int colon = e.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    // The last colon separates the port and needs at least one character before it. For example, "
    // PLC1:502 " becomes "tcp plc1:502", while ":502" and "plc1" are reported and left out.
    const int port = colon > 0 ? e.mid(colon + 1).toInt(&ok) : 0;
    if (ok && port >= 1 && port <= 65535 && !e.contains(QChar(0))) {
      keys << QStringLiteral("tcp ") + e;
      continue;
    }
    if (out.notices)
      out.notices->append(QStringLiteral("Setting PC/TCP_KEEP_OPEN: %1 is no endpoint "
                                         "(host:port); it is left out.")
                              .arg(IniFile::QuoteValue(part.trimmed())));
  }
  return keys;
}

}  // namespace

SystemSettings SystemSettings::Read(const IniFile& ini, QStringList* notices,
                                    std::vector<SettingProblem>* problems) {
  const Findings f{notices, problems};
  SystemSettings s;
  s.pauseInterval =
      ReadChecked(ini, {"PC", "PAUSE_INTERVAL", kPauseRange.min, kPauseRange.max, 10}, f);
  s.saveInterval = ReadChecked(ini, {"PC", "SAVE_INTERVAL", kSaveRange.min, kSaveRange.max, 30}, f);
  s.commTimeout =
      ReadChecked(ini, {"PC", "COMM_TIMEOUT", kTimeoutRange.min, kTimeoutRange.max, 20}, f);
  // Yes/no keys accept the whole int range, so only a non-number is reported. Any nonzero value
  // converts to true.
  s.startInTray = ReadChecked(ini, {"AS", "START_IN_TRAY", -kAnyInt - 1, kAnyInt, 0}, f);
  s.autostartLog = ReadChecked(ini, {"AS", "AUTOSTART_LOG", -kAnyInt - 1, kAnyInt, 0}, f);
  // The 1 to 65535 check keeps the cast to uint16_t lossless.
  s.webPort = uint16_t(ReadChecked(ini, {"WS", "PORT", 1, 65535, 80}, f));
  s.retryBackoffMax = ReadChecked(ini, {"PC", "RETRY_BACKOFF_MAX", 1, 3600, 60}, f);
  s.tcpKeepOpen = ReadKeepOpen(ini, f);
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

// The trimmed text must parse as an int from 1 to 65535. port is written only on success and may
// be null.
QString ValidatePortText(const QString& text, uint16_t* port) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  if (text.trimmed().isEmpty() || !ok || n < 1 || n > 65535)
    return QStringLiteral("The web server port must be a number from 1 to 65535.");
  if (port) *port = uint16_t(n);
  return {};
}
