#pragma once
// Acknowledgements of alarms: someone took an alarm and wrote what they did.
//
// Table alarm_ack: record_id (integer primary key: the measured_data row id of the transition
// record that began the alarm or error, codes 3, 4, -100, -101, -104), actor (the account name,
// or "desktop:<OS user>"), dt (the stored date-time form), comment (text, may be empty). An
// alarm is acknowledged at most once; an acknowledgement outlives the deletion of its record.
// Table alarm_delay: sensor_id (integer primary key), minutes (integer >= 0): how long an alarm
// of that device must last before anyone is notified. Records are never delayed.
#include <QDateTime>
#include <QJsonArray>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace storage {
class Connection;
}

namespace alarms {

struct Ack {
  long long recordId = 0;
  QString actor;
  QString dt;  // "yyyy-MM-dd HH:mm:ss"
  QString comment;
};

// The transition record that began an alarm, with its acknowledgement when there is one.
struct AlarmRecord {
  long long recordId = 0;
  int sensorId = 0;
  QString began;  // "yyyy-MM-dd HH:mm:ss"
  int status = 0;
  double value = 0.0;
  std::optional<Ack> ack;
};

inline constexpr int kMaxCommentLength = 1000;

// Creates both tables when missing. Throws storage::DbError.
void SetUpAlarmTables(storage::Connection& db);

// Whether a record code begins an alarm or an error (3, 4, -100, -101, -104).
bool IsBeginStatus(int status);
// The code that begins the alarm state (1 -> 3, 2 -> 4, 3 -> -100, 4 -> -101, 5 -> -104); 0 for
// the normal state and anything else.
int BeginStatusOfState(int state);

// The record that began the current alarm of a device in alarm state `state`: its newest
// record with that begin code. nullopt in the normal state or when the record is not stored
// (yet). Throws storage::DbError.
std::optional<AlarmRecord> OpenAlarm(storage::Connection& db, int sensorId, int state);
// The device's newest alarm record of any kind (what a device back to OK shows).
std::optional<AlarmRecord> LastAlarm(storage::Connection& db, int sensorId);
std::optional<AlarmRecord> AlarmById(storage::Connection& db, long long recordId);

// The alarm state (1 low, 2 high, 3..5 the errors) a stored status code shows: a periodic
// record's state or error code, or a transition's begin code; 0 for anything else.
int StateOfStatus(int status);

// The alarm or error a device was in when its records end: its kind, when it began and whether
// it was acknowledged. An alarm begins at its begin record; an error, whose periodic records
// carry the same code, at the oldest record of its run. nullopt when the newest record shows
// no alarm. Throws storage::DbError.
struct UnfinishedAlarm {
  int state = 0;
  int beginStatus = 0;
  QDateTime began;
  bool acknowledged = false;
};
std::optional<UnfinishedAlarm> FindUnfinishedAlarm(storage::Connection& db, int sensorId);
// When anything was stored last (invalid for an empty table). Throws storage::DbError.
QDateTime LastStored(storage::Connection& db);

enum class AckResult { kDone, kNoRecord, kNotAnAlarm, kAlreadyAcknowledged, kCommentTooLong };
QString AckResultText(AckResult r);

// Acknowledges the alarm that record recordId began, at `when`, and writes it to the audit
// trail (action "alarm.acknowledge", face as given) in the same transaction.
// Throws storage::DbError when the database cannot be written.
AckResult Acknowledge(storage::Connection& db, long long recordId, const QString& actor,
                      const QString& face, const QString& comment, const QDateTime& when);

inline constexpr const char* kActionAlarmAck = "alarm.acknowledge";

// Per-device notification delays in minutes (absent: 0). Throws storage::DbError.
int DelayMinutes(storage::Connection& db, int sensorId);
void SetDelayMinutes(storage::Connection& db, int sensorId, int minutes);  // 0 removes the row
std::vector<std::pair<int, int>> AllDelays(storage::Connection& db);
// The delays as the audit trail keeps them: [{"device_id": 3, "minutes": 5}, ...] in device id
// order, only those above 0.
QJsonArray DelaysJson(const std::map<int, int>& minutesBySensor);

}  // namespace alarms
