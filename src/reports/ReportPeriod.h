#pragma once
// The periods of regular reports: the day, week (Monday to Monday) or month that ended last
// before a moment, in local time. A day across a clock change lasts 23 or 25 hours.
#include <QDateTime>
#include <QString>
#include <optional>

namespace reports::report {

enum class Every { kDay, kWeek, kMonth };

struct Period {
  QDateTime from, to;  // [from, to), local midnights
};

// The last whole period that ended at or before now.
Period LastWhole(Every every, const QDateTime& now);

// "daily", "weekly", "monthly" (the INI's words) and back.
std::optional<Every> EveryFromText(const QString& text);
QString EveryText(Every every);

}  // namespace reports::report
