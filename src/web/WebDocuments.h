#pragma once
// The documents of the web server: the JSON answers, the event texts of the event stream and
// the parsing of request parameters. Plain functions over a database connection and arrays, so
// they run and test without a server.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "acquisition/LiveTables.h"

#include "common/Version.h"

namespace storage {
class Connection;
class Statement;
}

namespace web {

// The About box's version label, which the version document reports.
inline constexpr const char* kVersionText = ::kVersionText;

// Column of a result by name; a statement without it is a database fault (DbError), not a crash.
int RequireColumn(const storage::Statement& st, const char* name);

// Digits after the decimal point of a display format: "0" -> 0, "0.0" -> 1, "0.00" -> 2 ...
int DecimalsOf(const QString& displayingFormat);

// "/sensors.cgi": the device list in list order. Throws storage::DbError.
QByteArray SensorsDocument(storage::Connection& db);

// "/values.cgi": the live values and alarm states, entry 0 standing for the header row.
QByteArray ValuesDocument(const std::vector<double>& values, const std::vector<int>& states);

// "/alarms.cgi": alarm transitions per device in [start, stop], both in the stored date-time
// form. Throws storage::DbError.
QByteArray AlarmsDocument(storage::Connection& db, const QString& start, const QString& stop);

// "/chart_data.cgi": every record of the given devices in [start, stop]; an empty body when there
// is none. Throws storage::DbError.
QByteArray ChartDocument(storage::Connection& db, const QString& start, const QString& stop,
                         const std::vector<long long>& ids);

// "/about.cgi".
QByteArray AboutDocument(const QString& version);

// The event texts of the event stream: "data: " + JSON + CR LF CR LF.
QByteArray StartEventText();
// kind 0 "new_values", kind 1 "new_record"; time is a local time.
QByteArray EventText(int kind, const QDateTime& time);

// A request's date-time parameter (ISO 8601: a date, or a date and time with or without
// fraction and zone) as the stored form "yyyy-MM-dd HH:mm:ss.zzz". A text with an offset is moved
// to UTC; one without a zone, or with "Z", is taken as it stands. Empty when it does not parse.
std::optional<QString> ParseDateParameter(const QString& text);

// A comma-separated list of decimal device ids; empty when any item is not an integer. An empty
// text is an empty list.
std::optional<std::vector<long long>> ParseIdList(const QString& text);

}  // namespace web
