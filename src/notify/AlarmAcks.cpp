/*
 * Keeps the acknowledgements of alarm records and per-sensor alarm delays in two tables created on
 * first use, and reads alarm records from measured_data together with their acknowledgement. The
 * begin statuses (3, 4, -100, -101, -104) and the states 1 to 5 map onto each other through
 * BeginStatusOfState and StateOfStatus. FindUnfinishedAlarm picks the state from the newest record
 * and finds when it began. Acknowledge checks a record, inserts its acknowledgement and appends an
 * audit entry in one transaction.
 */
#include "notify/AlarmAcks.h"

#include <QJsonObject>

#include "accounts/Audit.h"
#include "storage/Database.h"

namespace alarms {

namespace {

const char* const kCreateAck =
    "create table if not exists alarm_ack ( record_id integer primary key, actor text not null, "
    "dt text not null, comment text not null );";
const char* const kCreateDelay =
    "create table if not exists alarm_delay ( sensor_id integer primary key, minutes integer not "
    "null );";
const char* const kSelectRecord =
    "select m.id, m.sensor_id, m.dt, m.status, m.measured_value, a.actor, a.dt, a.comment from "
    "measured_data m left join alarm_ack a on a.record_id = m.id ";

// Keeps the first 19 characters of a stored time and drops anything after them.
QString Seconds(const QString& stored) {
  return stored.left(19);
}

// Only the first row is read. The acknowledgement columns come from the left join and are null
// when there is none, which leaves ack empty.
std::optional<AlarmRecord> FirstRecord(storage::Statement& s) {
  if (!s.Next()) return std::nullopt;
  AlarmRecord r{s.Int(0), int(s.Int(1)), Seconds(s.Text(2)), int(s.Int(3)), s.Double(4), {}};
  if (!s.IsNull(5)) r.ack = Ack{r.recordId, s.Text(5), Seconds(s.Text(6)), s.Text(7)};
  return r;
}

}  // namespace

void SetUpAlarmTables(storage::Connection& db) {
  // Only read while both are there, so readers never wait for the writers' lock.
  storage::Statement both(db,
                          "select count(*) from sqlite_master where type = 'table' and name in "
                          "( 'alarm_ack', 'alarm_delay' );");
  // With both tables present nothing is written; otherwise both creates run, and each does nothing
  // for a table that already exists.
  if (both.Next() && both.Int(0) == 2) return;
  db.Exec(kCreateAck);
  db.Exec(kCreateDelay);
}

bool IsBeginStatus(int status) {
  return status == 3 || status == 4 || status == -100 || status == -101 || status == -104;
}

int BeginStatusOfState(int state) {
  // The table is indexed by state: 1 gives 3, 2 gives 4, 3 gives -100, 4 gives -101 and 5 gives
  // -104. State 0, or a state outside 0..5, gives 0, which OpenAlarm treats as no alarm.
  static constexpr int kBegin[] = {0, 3, 4, -100, -101, -104};
  return state >= 0 && state <= 5 ? kBegin[state] : 0;
}

std::optional<AlarmRecord> OpenAlarm(storage::Connection& db, int sensorId, int state) {
  const int status = BeginStatusOfState(state);
  if (status == 0) return std::nullopt;
  SetUpAlarmTables(db);
  // Finds the newest record of the sensor with exactly that begin status, whether acknowledged or
  // not.
  storage::Statement s(db, QString::fromLatin1(kSelectRecord) +
                               "where m.sensor_id = :Pid and m.status = :Pst "
                               "order by m.id desc limit 1;");
  s.BindInt("Pid", sensorId).BindInt("Pst", status);
  return FirstRecord(s);
}

std::optional<AlarmRecord> LastAlarm(storage::Connection& db, int sensorId) {
  SetUpAlarmTables(db);
  storage::Statement s(db, QString::fromLatin1(kSelectRecord) +
                               "where m.sensor_id = :Pid and m.status in (3, 4, -100, -101, "
                               "-104) order by m.id desc limit 1;");
  s.BindInt("Pid", sensorId);
  return FirstRecord(s);
}

std::optional<AlarmRecord> AlarmById(storage::Connection& db, long long recordId) {
  SetUpAlarmTables(db);
  storage::Statement s(db, QString::fromLatin1(kSelectRecord) + "where m.id = :Pid;");
  s.BindInt("Pid", recordId);
  return FirstRecord(s);
}

int StateOfStatus(int status) {
  // Statuses 1 and 3 both give state 1, and 2 and 4 give state 2. So a newest record of status 1
  // makes FindUnfinishedAlarm look for the newest record of status 3; any other status gives 0.
  switch (status) {
    case 1:
    case 3:
      return 1;
    case 2:
    case 4:
      return 2;
    case -100:
      return 3;
    case -101:
      return 4;
    case -104:
      return 5;
    default:
      return 0;
  }
}

namespace {

constexpr int kLongestErrorWalk = 100000;  // records read back to find where an error began

// The oldest record of the run of `status` that the device's records end with.
QDateTime RunStart(storage::Connection& db, int sensorId, int status) {
  storage::Statement s(db,
                       "select dt, status from measured_data where sensor_id = :Pid order by dt "
                       "desc limit :Plimit;");
  s.BindInt("Pid", sensorId).BindInt("Plimit", kLongestErrorWalk);
  // Walks back from the newest record while the status stays the same. A run longer than
  // kLongestErrorWalk records starts, for this function, at the oldest record read.
  QDateTime began;
  while (s.Next() && s.Int(1) == status) began = s.DateTime(0);
  return began;
}

}  // namespace

std::optional<UnfinishedAlarm> FindUnfinishedAlarm(storage::Connection& db, int sensorId) {
  storage::Statement last(db,
                          "select status from measured_data where sensor_id = :Pid order by dt "
                          "desc limit 1;");
  last.BindInt("Pid", sensorId);
  if (!last.Next()) return std::nullopt;
  const int state = StateOfStatus(int(last.Int(0)));
  const std::optional<AlarmRecord> open = OpenAlarm(db, sensorId, state);
  // State 0, or no record with the matching begin status, gives no result.
  if (!open) return std::nullopt;
  UnfinishedAlarm u{state, open->status, {}, open->ack.has_value()};
  // For states 3 to 5 the begin status equals the newest status, so the start is the oldest record
  // of the run the records end with. For states 1 and 2 it is the time of the newest begin record.
  if (state >= 3) {
    u.began = RunStart(db, sensorId, open->status);
  } else {
    storage::Statement at(db, "select dt from measured_data where id = :Pid;");
    at.BindInt("Pid", open->recordId);
    if (at.Next()) u.began = at.DateTime(0);
  }
  if (!u.began.isValid()) return std::nullopt;
  return u;
}

QDateTime LastStored(storage::Connection& db) {
  storage::Statement s(db, "select max(dt) from measured_data;");
  return s.Next() && !s.IsNull(0) ? s.DateTime(0) : QDateTime();
}

QString AckResultText(AckResult r) {
  switch (r) {
    case AckResult::kDone:
      return QStringLiteral("acknowledged");
    case AckResult::kNoRecord:
      return QStringLiteral("No record has this id.");
    case AckResult::kNotAnAlarm:
      return QStringLiteral("This record does not begin an alarm or an error.");
    case AckResult::kAlreadyAcknowledged:
      return QStringLiteral("This alarm is already acknowledged.");
    case AckResult::kCommentTooLong:
      return QStringLiteral("The comment is longer than %1 characters.").arg(kMaxCommentLength);
  }
  return {};
}

AckResult Acknowledge(storage::Connection& db, long long recordId, const QString& actor,
                      const QString& face, const QString& comment, const QDateTime& when) {
  if (comment.size() > kMaxCommentLength) return AckResult::kCommentTooLong;
  SetUpAlarmTables(db);
  // The lookup, the insert and the audit entry share one transaction, committed only after all
  // three succeed; the early returns leave it uncommitted.
  storage::Transaction tx(db);
  const std::optional<AlarmRecord> rec = AlarmById(db, recordId);
  if (!rec) return AckResult::kNoRecord;
  if (!IsBeginStatus(rec->status)) return AckResult::kNotAnAlarm;
  if (rec->ack) return AckResult::kAlreadyAcknowledged;
  storage::Statement ins(db,
                         "insert into alarm_ack ( record_id, actor, dt, comment ) values ( :Pid, "
                         ":Pactor, :Pdt, :Pcomment );");
  ins.BindInt("Pid", recordId).BindText("Pactor", actor);
  ins.BindText("Pdt", storage::BoundDateTimeText(when)).BindText("Pcomment", comment).Execute();
  const QJsonObject after{{QStringLiteral("record"), recordId},
                          {QStringLiteral("sensor_id"), rec->sensorId},
                          {QStringLiteral("status"), rec->status},
                          {QStringLiteral("began"), rec->began},
                          {QStringLiteral("comment"), comment}};
  const QString err =
      accounts::Append(db, {actor, face, QLatin1String(kActionAlarmAck),
                            QStringLiteral("alarm %1").arg(recordId), QJsonValue(), after});
  if (!err.isEmpty()) throw storage::DbError(1, err);  // no acknowledgement without its trail
  tx.Commit();
  return AckResult::kDone;
}

int DelayMinutes(storage::Connection& db, int sensorId) {
  SetUpAlarmTables(db);
  storage::Statement s(db, "select minutes from alarm_delay where sensor_id = :Pid;");
  s.BindInt("Pid", sensorId);
  // A sensor without a row has a delay of 0.
  return s.Next() ? int(s.Int(0)) : 0;
}

void SetDelayMinutes(storage::Connection& db, int sensorId, int minutes) {
  SetUpAlarmTables(db);
  // Zero or negative minutes remove the row, so stored delays are always positive and such a
  // sensor reads back as 0.
  if (minutes <= 0) {
    storage::Statement(db, "delete from alarm_delay where sensor_id = :Pid;")
        .BindInt("Pid", sensorId)
        .Execute();
    return;
  }
  // sensor_id is the key, so a second setting replaces the first.
  storage::Statement s(db,
                       "insert or replace into alarm_delay ( sensor_id, minutes ) values ( "
                       ":Pid, :Pmin );");
  s.BindInt("Pid", sensorId).BindInt("Pmin", minutes).Execute();
}

std::vector<std::pair<int, int>> AllDelays(storage::Connection& db) {
  SetUpAlarmTables(db);
  storage::Statement s(db, "select sensor_id, minutes from alarm_delay order by sensor_id;");
  std::vector<std::pair<int, int>> out;
  while (s.Next()) out.emplace_back(int(s.Int(0)), int(s.Int(1)));
  return out;
}

QJsonArray DelaysJson(const std::map<int, int>& minutesBySensor) {
  // Entries of 0 or fewer minutes are left out, and the map yields the array in sensor id order.
  QJsonArray out;
  for (const auto& [id, minutes] : minutesBySensor)
    if (minutes > 0)
      out.append(
          QJsonObject{{QStringLiteral("device_id"), id}, {QStringLiteral("minutes"), minutes}});
  return out;
}

}  // namespace alarms
