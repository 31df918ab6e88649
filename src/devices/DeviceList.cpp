/*
 * Reads and writes device records through prepared statements, each run inside storage::Guard, and
 * derives the start checks from the records. LinkKeyOf assigns each device to a link and
 * HealthyReadingMs gives its reading time. These times are summed per link, and the busiest link's
 * sum, rounded up to whole seconds, is the shortest reading interval StartCheck accepts before it
 * compares the reading and save intervals.
 */
#include "devices/DeviceList.h"

#include <algorithm>
#include <map>

#include "storage/Sqlcommands.h"

namespace devicelist {

using storage::Connection;
using storage::Statement;

std::vector<DeviceRecord> Load(Connection& db) {
  std::vector<DeviceRecord> rows;
  storage::Guard([&] {
    Statement q(db, Sqlcommands::D1);
    std::array<int, kDeviceColumnCount> idx{};
    const QStringList& cols = DeviceTableColumns();
    // Columns are looked up by name, so the result's column order need not match; a column the
    // result lacks gives -1 and leaves that field empty in every record.
    for (int c = 0; c < kDeviceColumnCount; ++c) idx[size_t(c)] = q.ColumnIndex(cols[c].toLatin1());
    while (q.Next()) {
      DeviceRecord r;
      for (int c = 0; c < kDeviceColumnCount; ++c)
        if (idx[size_t(c)] >= 0) r[c] = q.Text(idx[size_t(c)]);
      rows.push_back(std::move(r));
    }
  });
  return rows;
}

// Binds only the 22 stored fields; the id in column 22 is never bound here, and Update binds it on
// its own.
static void BindFields(Statement& s, const DeviceRecord& r) {
  const auto& names = DeviceParameterNames();
  for (int i = 0; i < kDeviceFieldCount; ++i) s.BindText(names[size_t(i)], r[i]);
}

QString Insert(Connection& db, const DeviceRecord& r) {
  return storage::Guard([&] {
    Statement s(db, Sqlcommands::D2);
    BindFields(s, r);
    s.Execute();
  });
}

QString Update(Connection& db, const DeviceRecord& r, long long id) {
  return storage::Guard([&] {
    Statement s(db, Sqlcommands::D3);
    BindFields(s, r);
    s.BindInt("Pid", id);
    s.Execute();
  });
}

void Remove(Connection& db, const QString& idText) {
  storage::Guard([&] { Statement(db, Sqlcommands::D4).BindText("Psensorid", idText).Execute(); });
  storage::Guard([&] { Statement(db, Sqlcommands::D5).BindText("Psensorid", idText).Execute(); });
  storage::Guard([&] { Statement(db, Sqlcommands::D6).BindText("Pid", idText).Execute(); });
}

// The host is trimmed and lower-cased so differently written forms of one address share a link;
// the serial port is only trimmed.
QString LinkKeyOf(const DeviceRecord& rec) {
  if (rec.IsNetwork())
    return QStringLiteral("tcp %1:%2")
        .arg(rec[kIpAddress].trimmed().toLower(), rec[kTcpPort].trimmed());
  return QStringLiteral("serial ") + rec[kSerialPort].trimmed();
}

int HealthyReadingMs(const DeviceRecord& rec) {
  constexpr int kTurnaroundMs = 30;
  constexpr int kFrameBits = 17 * 11;  // a request of 8 bytes and an answer of 9, 11 bits each
  if (rec.IsNetwork()) return 50;      // a gateway to a 9600 baud line
  // An unreadable or too low baud rate counts as 300. At 9600 baud the 187 bits take (187000 +
  // 9599) / 9600 = 20 ms, plus 30 ms turnaround, giving the same 50 ms used for network devices.
  const int baud = std::max(rec[kBaudRate].trimmed().toInt(), 300);
  return kTurnaroundMs + (kFrameBits * 1000 + baud - 1) / baud;
}

int MinimumPauseInterval(const std::vector<DeviceRecord>& devices, QString* busiest) {
  std::map<QString, int> ms;
  int most = 0;
  for (const DeviceRecord& rec : devices) {
    const QString key = LinkKeyOf(rec);
    // Ties keep the link that first reached the largest sum, since busiest only moves on a
    // strictly larger sum.
    const int sum = ms[key] += HealthyReadingMs(rec);
    if (sum > most) {
      most = sum;
      if (busiest) *busiest = key;
    }
  }
  // Rounds up to whole seconds: 25 devices of 50 ms on one link make 1250 ms and a minimum of 2 s.
  return std::max(1, (most + 999) / 1000);
}

int MinimumPauseInterval(int devices) {
  return std::max(1, (devices * 50 + 999) / 1000);
}

QString UniqueViolationText(const QString& err) {
  const int at = err.indexOf(QLatin1String("ERROR: UNIQUE"));
  if (at < 0) return {};
  return QStringLiteral("A sensor with the given name or configuration already exists.\n\n") +
         err.mid(at);
}

namespace {

QString CountCheck(int devices) {
  if (devices <= 0) return QStringLiteral("Please create list of devices!!!");
  if (devices > kMaxDevices)
    return QStringLiteral("The list holds %1 devices; at most %2 can be read.")
        .arg(devices)
        .arg(kMaxDevices);
  return {};
}

QString SaveCheck(int pauseInterval, int saveInterval) {
  if (pauseInterval >= saveInterval)
    return QStringLiteral("File save interval must be greater than sensor reading interval.");
  return {};
}

QString ShortText(int devices, const QString& link, int minimum) {
  return QStringLiteral(
             "Sensor reading interval is too short for this number of sensors: %1 devices on "
             "one link (%2) need at least %3 s.")
      .arg(devices)
      .arg(link.section(QLatin1Char(' '), 1))
      .arg(minimum);
}

}  // namespace

QString StartCheck(const std::vector<DeviceRecord>& devices, int pauseInterval, int saveInterval) {
  QString err = CountCheck(int(devices.size()));
  if (!err.isEmpty()) return err;
  QString busiest;
  const int minimum = MinimumPauseInterval(devices, &busiest);
  if (pauseInterval < minimum) {
    // A non-empty list always sets busiest, because every reading takes more than 0 ms, so this
    // count is at least 1.
    const auto onLink = std::count_if(devices.begin(), devices.end(), [&](const DeviceRecord& r) {
      return LinkKeyOf(r) == busiest;
    });
    return ShortText(int(onLink), busiest, minimum);
  }
  return SaveCheck(pauseInterval, saveInterval);
}

QString StartCheck(int rowCount, int pauseInterval, int saveInterval) {
  // rowCount includes the header row, so rowCount - 1 is the number of devices.
  QString err = CountCheck(rowCount - 1);
  if (!err.isEmpty()) return err;
  if (pauseInterval < MinimumPauseInterval(rowCount - 1))
    return ShortText(rowCount - 1, QStringLiteral("tcp endpoint"),
                     MinimumPauseInterval(rowCount - 1));
  return SaveCheck(pauseInterval, saveInterval);
}

}  // namespace devicelist
