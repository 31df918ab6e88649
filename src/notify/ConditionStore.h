#pragma once
// The database work of the notification dialog: devices, conditions and condition events on the
// dialog's own connection. Loading keeps what was read before an error; inserts and updates
// return the error text so the dialog can report a refused unique key; deletes stay silent.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace storage {
class Connection;
}

struct SensorItem {
  QString name;
  long long id = 0;
};

struct ConditionItem {
  QString name;
  long long id = 0;
};

struct ConditionEventItem {
  long long id = 0;
  long long conditionId = 0;
  long long sensorId = 0;
  int alarm = 0;
  QString name;  // device name
};

class ConditionStore {
 public:
  // Opens the connection "NtfCfgConnection"; a file that cannot be opened leaves the store
  // without a connection, and every operation then does nothing.
  explicit ConditionStore(const QString& dbPath);
  ~ConditionStore();

  bool IsOpen() const { return db_ != nullptr; }
  storage::Connection* connection() const { return db_.get(); }
  const QString& openError() const { return openError_; }

  std::vector<SensorItem> Sensors();
  std::vector<ConditionItem> Conditions();
  std::vector<ConditionEventItem> Events(long long conditionId);

  // Empty on success, else the database's error text.
  QString AddCondition(const QString& name);
  QString RenameCondition(long long id, const QString& name);
  void DeleteCondition(long long id);
  void DeleteAllConditions();

  QString AddEvent(long long sensorId, long long conditionId, int alarm);
  QString ChangeEvent(long long eventId, long long sensorId, int alarm);
  void DeleteEvent(long long eventId);
  void DeleteAllEvents(long long conditionId);

 private:
  std::unique_ptr<storage::Connection> db_;
  QString openError_;
};

// The text of the message box that reports a refused unique key: the operation's message, an
// empty line and the error text from "ERROR: UNIQUE" on. Empty when the error is another one.
QString UniqueViolationText(const QString& message, const QString& dbError);

// The alarm kinds a condition event can name, by their stored number.
const QStringList& AlarmKindTexts();
