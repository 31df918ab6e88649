#include "devices/DeviceList.h"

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

int MinimumPauseInterval(int devices) {
  return (devices + 1) / 2;
}

QString UniqueViolationText(const QString& err) {
  const int at = err.indexOf(QLatin1String("ERROR: UNIQUE"));
  if (at < 0) return {};
  return QStringLiteral("A sensor with the given name or configuration already exists.\n\n") +
         err.mid(at);
}

QString StartCheck(int rowCount, int pauseInterval, int saveInterval) {
  if (rowCount <= 1) return QStringLiteral("Please create list of devices!!!");
  if (rowCount > kMaxDevices + 1)
    return QStringLiteral("The list holds %1 devices; at most %2 can be read.")
        .arg(rowCount - 1)
        .arg(kMaxDevices);
  if (pauseInterval < MinimumPauseInterval(rowCount - 1))
    return QStringLiteral(
               "Sensor reading interval is too short for this number of sensors: "
               "%1 devices need at least %2 s.")
        .arg(rowCount - 1)
        .arg(MinimumPauseInterval(rowCount - 1));
  if (pauseInterval >= saveInterval)
    return QStringLiteral("File save interval must be greater than sensor reading interval.");
  return {};
}

}  // namespace devicelist
