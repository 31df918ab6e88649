/*
 * Builds the JSON bodies of the web API (sensor list, live values, alarm counts, chart rows and
 * version), the server-sent event frames, and parses query parameters. Database documents look up
 * their columns by name after the first row, so a query with no rows still answers. RequireColumn
 * throws the database error type when a column is missing. ChartDocument writes the same bytes
 * that ChartRowsWriter streams.
 */
#include "web/WebDocuments.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "web/JsonWriter.h"
#include "storage/Database.h"
#include "storage/Sqlcommands.h"

namespace web {

int RequireColumn(const storage::Statement& st, const char* name) {
  const int i = st.ColumnIndex(name);
  if (i < 0) throw storage::DbError(0, QStringLiteral("missing column ") + name);
  return i;
}

namespace {

QByteArray EventJson(const char* type, const QDateTime* time) {
  JsonWriter w;
  w.BeginObject().Key("ntf_type").String(QString::fromLatin1(type));
  if (time) w.Key("date").DateTime(*time);
  w.EndObject();
  // The "data: " prefix and the blank line that follows make one server-sent event.
  return QByteArray("data: ") + w.Text() + "\r\n\r\n";
}

}  // namespace

int DecimalsOf(const QString& displayingFormat) {
  // Counts the 0 and # characters that follow the first dot: "0.00" gives 2, "#,##0.0#" gives 2,
  // "0" gives 0, and "0.0x0" stops at x with 1.
  const qsizetype dot = displayingFormat.indexOf(QLatin1Char('.'));
  if (dot < 0) return 0;
  int n = 0;
  for (qsizetype i = dot + 1; i < displayingFormat.size(); ++i) {
    const QChar c = displayingFormat[i];
    if (c != QLatin1Char('0') && c != QLatin1Char('#')) break;
    ++n;
  }
  return n;
}

QByteArray SensorsDocument(storage::Connection& db) {
  storage::Statement st(db, Sqlcommands::D1);
  JsonWriter rows;
  int n = 0;
  if (st.Next()) {
    const int name = RequireColumn(st, "name");
    const int units = RequireColumn(st, "units");
    const int format = RequireColumn(st, "displaying_format");
    const int id = RequireColumn(st, "id");
    rows.BeginArray();
    do {
      rows.BeginObject()
          .Key("name")
          .String(st.Text(name))
          .Key("unit")
          .String(st.Text(units))
          .Key("decimals")
          .Int(DecimalsOf(st.Text(format)))
          .Key("id")
          .String(QString::number(st.Int(id)))
          .EndObject();
      ++n;
    } while (st.Next());
    rows.EndArray();
  }
  // With no rows the document is {"sensor_count":0} and has no sensor key. Each id is written as a
  // string.
  QByteArray out = "{\"sensor_count\":" + QByteArray::number(n);
  if (n > 0) out += ",\"sensor\":" + rows.Text();
  return out + '}';
}

QByteArray ValuesDocument(const std::vector<double>& values, const std::vector<int>& states) {
  // Entry 0 is included, so index i matches device i. The shorter vector, or kLiveRows, caps the
  // count.
  const int m = int(std::min({values.size(), states.size(), size_t(kLiveRows)}));
  JsonWriter w;
  w.BeginObject().Key("values").BeginArray();
  for (int i = 0; i < m; ++i) w.Double(values[size_t(i)]);
  w.EndArray().Key("limits").BeginArray();
  for (int i = 0; i < m; ++i) w.Int(states[size_t(i)]);
  w.EndArray().EndObject();
  return w.Take();
}

QByteArray AlarmsDocument(storage::Connection& db, const QString& start, const QString& stop) {
  storage::Statement st(db, Sqlcommands::W1);
  st.BindText("Pstarttime", start).BindText("Pstoptime", stop);
  JsonWriter counts;
  int k = 0;
  if (st.Next()) {
    const int count = RequireColumn(st, "alarm_count");
    counts.BeginArray();
    do {
      // Each count is written as a string, as the statement gives it; sensor_count counts result
      // rows.
      counts.String(st.Text(count));
      ++k;
    } while (st.Next());
    counts.EndArray();
  }
  QByteArray out = "{\"sensor_count\":" + QByteArray::number(k);
  if (k > 0) out += ",\"ac\":" + counts.Text();
  return out + '}';
}

QByteArray ChartDocument(storage::Connection& db, const QString& start, const QString& stop,
                         const std::vector<long long>& ids) {
  storage::Statement st(db, Sqlcommands::W2(ids));
  st.BindText("Pstarttime", start).BindText("Pstoptime", stop);
  // No rows gives an empty body rather than [], matching ChartRowsWriter.
  if (!st.Next()) return {};
  const int dt = RequireColumn(st, "dt");
  const int value = RequireColumn(st, "value");
  const int status = RequireColumn(st, "status");
  const int sid = RequireColumn(st, "sid");
  JsonWriter w;
  w.BeginArray();
  do {
    w.BeginArray();
    const QDateTime t = storage::ParseDateTime(st.Text(dt));
    if (t.isValid())
      w.DateTime(t);
    else
      w.Null();  // a stored time that is not a date-time
    w.Double(st.Double(value)).Int(st.Int(status)).Int(st.Int(sid));
    w.EndArray();
  } while (st.Next());
  w.EndArray();
  return w.Take();
}

QByteArray AboutDocument(const QString& version) {
  JsonWriter w;
  w.BeginObject().Key("version").String(version).EndObject();
  return w.Take();
}

QByteArray StartEventText() {
  return EventJson("start", nullptr);
}

QByteArray EventText(int kind, const QDateTime& time) {
  // Kind 1 means a new record; any other value means new live values.
  return EventJson(kind == 1 ? "new_record" : "new_values", &time);
}

std::optional<QString> ParseDateParameter(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})"
                     "(?:T(\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?"
                     "(Z|([+-])(\\d{2})(?::?(\\d{2}))?)?)?$"));
  const QRegularExpressionMatch m = re.match(text);
  // Accepts a date alone, or with hh:mm, optional seconds and fraction, and an optional Z or
  // ±hh[:mm] zone. A missing time part reads as 0, so a bare date means midnight.
  if (!m.hasMatch()) return std::nullopt;
  auto num = [&m](int i) { return m.captured(i).toInt(); };
  const QDate date(num(1), num(2), num(3));
  // The fraction is padded and cut to milliseconds: ".5" gives 500, ".123456" gives 123.
  const QString fraction = (m.captured(7) + QStringLiteral("00")).left(3);
  const QTime time(num(4), num(5), num(6), m.captured(7).isEmpty() ? 0 : fraction.toInt());
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  QDateTime plain(date, time, Qt::UTC);
  if (!m.captured(9).isEmpty()) {
    const int offsetMinutes = num(10) * 60 + num(11);
    if (num(10) > 23 || num(11) > 59) return std::nullopt;
    // The offset is subtracted: "10:00+01:00" becomes 09:00 and "10:00-02:30" becomes 12:30. Z, or
    // no zone, leaves the time as written.
    plain = plain.addSecs((m.captured(9) == QLatin1String("+") ? -60 : 60) * offsetMinutes);
    // The stored form holds four-digit years only; beyond them the text would not compare.
    if (plain.date().year() < 1 || plain.date().year() > 9999) return std::nullopt;
  }
  // Compared with stored wall times: one in the clock change's gap moves forward.
  return storage::FormatDateTime(storage::CombineLocal(plain.date(), plain.time()));
}

std::optional<std::vector<long long>> ParseIdList(const QString& text) {
  std::vector<long long> ids;
  // Blank text gives an empty list, not a failure. Any item that is not an integer, such as the
  // empty one in "1,,2", rejects the whole list. Spaces around items are allowed, and duplicates
  // are kept.
  if (text.trimmed().isEmpty()) return ids;
  const QStringList items = text.split(QLatin1Char(','));
  for (const QString& item : items) {
    bool ok = false;
    const long long id = item.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    ids.push_back(id);
  }
  return ids;
}

}  // namespace web
