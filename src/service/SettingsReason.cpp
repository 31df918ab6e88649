/*
 * Turns the problems found in the settings into the reason that stops logging. Only problems in
 * the PC section count, and the first one gives the message.
 */
#include "service/SettingsReason.h"

#include "common/IniFile.h"

bool StopsLogging(const SettingProblem& p) {
  return p.section == QLatin1String("PC");
}

QString ShownValue(const QString& value) {
  // Plain means non-empty, at most kQuotedLength characters, and only printable ASCII without
  // spaces. For example, "5s" is shown as it is, while "" or "a b" is quoted.
  const bool plain =
      !value.isEmpty() && value.size() <= IniFile::kQuotedLength &&
      std::all_of(value.begin(), value.end(), [](QChar c) { return c > u' ' && c < u'\x7f'; });
  return plain ? value : IniFile::QuoteValue(value);
}

QString SettingsReason(const std::vector<SettingProblem>& problems) {
  for (const SettingProblem& p : problems)
    if (StopsLogging(p))
      return QStringLiteral("%1=%2 is %3; fix the setting").arg(p.key, ShownValue(p.value), p.why);
  return {};
}
