/*
 * Runs the history query with no window attached. It picks a record type's statement and binds the
 * time range. ReadRows turns each row into a ResultRow, adding a device to the ResultTable the
 * first time its id appears. A result over the record limit, or one that runs out of memory, is
 * thrown away whole and answered with a message. DeviceTicks keeps the selection grid's 1-based
 * tick marks. It writes each change to the table and counts the ticked devices there again.
 */
#include "reports/History.h"

#include <limits>
#include <new>
#include <unordered_map>

#include "reports/RawQuery.h"
#include "reports/ResultTable.h"
#include "storage/Sqlcommands.h"

namespace reports::history {

const QStringList& RecordTypeNames() {
  static const QStringList names{QStringLiteral("All records"),
                                 QStringLiteral("Value over limit reports"),
                                 QStringLiteral("Communication errors")};
  return names;
}

const char* StatementFor(int recordType) {
  switch (recordType) {
    case kOverLimit:
      return Sqlcommands::Q4;
    case kCommErrors:
      return Sqlcommands::Q5;
    default:
      return Sqlcommands::Q3;
  }
}

QString StatusText(int status) {
  switch (status) {
    case 0:
      return QStringLiteral("Periodic entry -> OK");
    case 1:
      return QStringLiteral("Periodic entry -> Alarm -> Low value exceed");
    case 2:
      return QStringLiteral("Periodic entry -> Alarm -> High value exceed");
    case 3:
      return QStringLiteral("Alarm -> Low value exceed");
    case 4:
      return QStringLiteral("Alarm -> High value exceed");
    case 5:
      return QStringLiteral("Return from alarm low -> OK");
    case 6:
      return QStringLiteral("Return from alarm high -> OK");
    case -100:
      return QStringLiteral("Periodic entry -> Communication error");
    case -101:
      return QStringLiteral("Periodic entry -> Sensor error");
    case -104:
      return QStringLiteral("Periodic entry -> Sensor communication error");
    default:
      return {};
  }
}

const QStringList& ResultHeaders() {
  static const QStringList headers{QStringLiteral("Date and Time"), QStringLiteral("Net ID"),
                                   QStringLiteral("ID + Register"), QStringLiteral("Device Name"),
                                   QStringLiteral("Value"),         QStringLiteral("Unit"),
                                   QStringLiteral("Device Status")};
  return headers;
}

SelectionTexts SelectionRowTexts(const DeviceRecord& r) {
  // An RS485 device is shown by its serial port, any other by its IP address.
  const bool serial = r[kInterface] == QLatin1String("RS485");
  return {serial ? r[kSerialPort] : r[kIpAddress],
          r[kUnitId] + QStringLiteral(" + ") + r[kRegister], r[kName]};
}

namespace {

struct Columns {
  int dt, value, status, port, ip, uid, reg, name, units, format, sid;
  explicit Columns(const RawQuery& q)
      : dt(q.Column("dt")),
        value(q.Column("value")),
        status(q.Column("status")),
        port(q.Column("port")),
        ip(q.Column("ip")),
        uid(q.Column("uid")),
        reg(q.Column("register")),
        name(q.Column("name")),
        units(q.Column("units")),
        format(q.Column("format")),
        sid(q.Column("sid")) {}
};

ResultDevice DeviceOf(const RawQuery& q, const Columns& c) {
  ResultDevice d;
  const QString ip = q.Text(c.ip);
  // A device whose IP column holds kNoUse is shown by its port instead.
  d.netId = ip == QLatin1String(kNoUse) ? q.Text(c.port) : ip;
  d.idRegister = q.Text(c.uid) + QStringLiteral(" + ") + q.Text(c.reg);
  d.name = q.Text(c.name);
  d.units = q.Text(c.units);
  d.format = q.Text(c.format);
  d.id = q.Int(c.sid);
  return d;
}

struct OverLimit {};

void ReadRows(RawQuery& q, ResultTable& out, int maxRecords) {
  const Columns c(q);
  std::unordered_map<long long, int> deviceIndex;
  long long lastSid = std::numeric_limits<long long>::min();
  int lastIndex = -1;
  while (q.Next()) {
    const long long sid = q.Int(c.sid);
    // Rows of one device usually come together, so the last id is remembered and the map is
    // searched only when the id changes.
    if (sid != lastSid) {
      auto it = deviceIndex.find(sid);
      if (it == deviceIndex.end())
        it = deviceIndex.emplace(sid, out.AddDevice(DeviceOf(q, c))).first;
      lastSid = sid;
      lastIndex = it->second;
    }
    // The check comes before adding, so exactly maxRecords rows are accepted and the next row
    // aborts the read.
    if (out.RecordCount() >= maxRecords) throw OverLimit{};
    ResultRow r;
    r.value = q.Double(c.value);
    r.status = int32_t(q.Int(c.status));
    r.device = lastIndex;
    r.timeValid = ParseStoredTime(q.Bytes(c.dt), r.time);
    out.AddRow(r);
  }
}

}  // namespace

QString OverLimitText(int maxRecords) {
  return QStringLiteral("The query found more than %1 records; narrow the range or the devices.")
      .arg(maxRecords);
}

QByteArray StatementForDevices(int recordType, const std::vector<long long>& ids) {
  // kPeriodic reuses the all-records statement; only its status filter is replaced below.
  QByteArray sql(StatementFor(recordType == kPeriodic ? kAllRecords : recordType));
  QByteArray list = "select id from sensor";
  if (!ids.empty()) {
    list.clear();
    // Example: ids {4, 7} give "4, 7". With no ids, the list stays a subquery over every sensor.
    for (long long id : ids) list += (list.isEmpty() ? "" : ", ") + QByteArray::number(id);
  }
  // Plain text replacement: it takes effect only where the statement contains this exact subquery,
  // and the status filter below likewise.
  sql.replace("select id from sensor where selected == 1", list);
  if (recordType == kPeriodic)
    sql.replace("where status > -100", "where status in (0, 1, 2, -100, -101, -104)");
  return sql;
}

QString Run(storage::Connection& db, int recordType, const QDateTime& start, const QDateTime& stop,
            ResultTable& out, int maxRecords) {
  return RunStatement(db, StatementFor(recordType), start, stop, out, maxRecords);
}

QString RunStatement(storage::Connection& db, const QByteArray& statement, const QDateTime& start,
                     const QDateTime& stop, ResultTable& out, int maxRecords) {
  out.Clear();
  try {
    RawQuery q(db, statement.constData());
    q.BindText(":Pstarttime", storage::BoundDateTimeText(start));
    q.BindText(":Pstoptime", storage::BoundDateTimeText(stop));
    ReadRows(q, out, maxRecords);
    out.ShrinkToFit();
    return {};
  } catch (const storage::DbError& e) {
    out.Clear();
    return e.message();
  } catch (const OverLimit&) {
  } catch (const std::bad_alloc&) {
    // Even below the limit memory may run out; the grid stays empty and the program goes on.
  }
  // Clear alone may keep the allocated capacity; swapping with a new table releases it.
  ResultTable().Swap(out);  // gives the memory back
  return OverLimitText(maxRecords);
}

void DeviceTicks::Resize(int deviceRows) {
  // A negative count gives zero rows. Growing adds unticked rows; shrinking drops the ticks past
  // the new end.
  ticks_.resize(size_t(std::max(0, deviceRows)), false);
}

bool DeviceTicks::Ticked(int row) const {
  return row >= 1 && row <= Rows() && ticks_[size_t(row - 1)];
}

int DeviceTicks::Toggle(storage::Connection& db, int row, long long deviceId) {
  if (row < 1 || row > Rows()) return -1;
  // The local tick flips even if storing it fails; the Guard result of Q1 is not checked.
  const bool on = !ticks_[size_t(row - 1)];
  ticks_[size_t(row - 1)] = on;
  storage::Guard([&] {
    storage::Statement(db, Sqlcommands::Q1)
        .BindInt("Pselected", on ? 1 : 0)
        .BindInt("Pid", deviceId)
        .Execute();
  });
  int count = 0;
  // Each row of Q2 counts as one ticked device. A failure yields -1, so the count is never
  // mistaken for zero.
  const QString err = storage::Guard([&] {
    storage::Statement q(db, Sqlcommands::Q2);
    while (q.Next()) ++count;
  });
  return err.isEmpty() ? count : -1;
}

std::vector<int> DeviceTicks::TickedRows() const {
  std::vector<int> rows;
  for (size_t i = 0; i < ticks_.size(); ++i)
    if (ticks_[i]) rows.push_back(int(i) + 1);
  return rows;
}

}  // namespace reports::history
