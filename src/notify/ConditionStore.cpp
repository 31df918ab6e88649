/*
 * Holds one named database connection and runs the Sqlcommands statements that read and change
 * devices, conditions and their events. Reads return whatever they collected and swallow a
 * database error. Writes go through Run, which turns a DbError into its message text. Without an
 * open connection, reads return empty lists and writes return an error string or do nothing.
 */
#include "notify/ConditionStore.h"

#include <QStringList>

#include "storage/Database.h"
#include "storage/Sqlcommands.h"

using storage::Connection;
using storage::DbError;
using storage::Statement;

// A failed open leaves db_ null and keeps the reason in openError_ instead of throwing.
ConditionStore::ConditionStore(const QString& dbPath) {
  try {
    db_ = std::make_unique<Connection>(QStringLiteral("NtfCfgConnection"), dbPath);
  } catch (const DbError& e) {
    openError_ = e.message();
  }
}

ConditionStore::~ConditionStore() = default;

std::vector<SensorItem> ConditionStore::Sensors() {
  std::vector<SensorItem> rows;
  if (!db_) return rows;
  try {
    // Columns are read by position: name, then id.
    Statement q(*db_, Sqlcommands::N1);
    while (q.Next()) rows.push_back({q.Text(0), q.Int(1)});
  } catch (const DbError&) {
  }
  return rows;
}

std::vector<ConditionItem> ConditionStore::Conditions() {
  std::vector<ConditionItem> rows;
  if (!db_) return rows;
  try {
    // Here the columns are looked up by name, so the query's column order does not matter.
    Statement q(*db_, Sqlcommands::N2);
    const int name = q.ColumnIndex("name");
    const int id = q.ColumnIndex("id");
    while (q.Next()) rows.push_back({q.Text(name), q.Int(id)});
  } catch (const DbError&) {
  }
  return rows;
}

std::vector<ConditionEventItem> ConditionStore::Events(long long conditionId) {
  std::vector<ConditionEventItem> rows;
  if (!db_) return rows;
  try {
    Statement q(*db_, Sqlcommands::N7);
    q.BindInt("Pconditionid", conditionId);
    while (q.Next()) rows.push_back({q.Int(0), q.Int(1), q.Int(2), int(q.Int(3)), q.Text(4)});
  } catch (const DbError&) {
  }
  return rows;
}

namespace {

// Runs one statement; the error text, or empty on success.
template <typename Bind>
QString Run(Connection* db, const char* sql, Bind bind) {
  if (!db) return QStringLiteral("ERROR: the database is not open");
  try {
    Statement s(*db, sql);
    // The statement is prepared before bind runs, so a bind lambda only sets parameters. A DbError
    // from preparing, binding or executing comes back as text.
    bind(s);
    s.Execute();
  } catch (const DbError& e) {
    return e.message();
  }
  return {};
}

}  // namespace

QString ConditionStore::AddCondition(const QString& name) {
  return Run(db_.get(), Sqlcommands::N3, [&](Statement& s) { s.BindText("Pname", name); });
}

QString ConditionStore::RenameCondition(long long id, const QString& name) {
  return Run(db_.get(), Sqlcommands::N4,
             [&](Statement& s) { s.BindText("Pname", name).BindInt("Pid", id); });
}

void ConditionStore::DeleteCondition(long long id) {
  // The condition's events are removed before the condition itself. Errors from either step are
  // ignored, and the second step runs regardless.
  Run(db_.get(), Sqlcommands::N11, [&](Statement& s) { s.BindInt("Pconditionid", id); });
  Run(db_.get(), Sqlcommands::N5, [&](Statement& s) { s.BindInt("Pid", id); });
}

void ConditionStore::DeleteAllConditions() {
  // As in DeleteCondition, N12 runs before N6, and errors from both are ignored.
  Run(db_.get(), Sqlcommands::N12, [](Statement&) {});
  Run(db_.get(), Sqlcommands::N6, [](Statement&) {});
}

QString ConditionStore::AddEvent(long long sensorId, long long conditionId, int alarm) {
  return Run(db_.get(), Sqlcommands::N8, [&](Statement& s) {
    s.BindInt("Psensorid", sensorId).BindInt("Pconditionid", conditionId).BindInt("Palarm", alarm);
  });
}

QString ConditionStore::ChangeEvent(long long eventId, long long sensorId, int alarm) {
  return Run(db_.get(), Sqlcommands::N9, [&](Statement& s) {
    s.BindInt("Psensorid", sensorId).BindInt("Palarm", alarm).BindInt("Pid", eventId);
  });
}

void ConditionStore::DeleteEvent(long long eventId) {
  Run(db_.get(), Sqlcommands::N10, [&](Statement& s) { s.BindInt("Pid", eventId); });
}

void ConditionStore::DeleteAllEvents(long long conditionId) {
  Run(db_.get(), Sqlcommands::N11, [&](Statement& s) { s.BindInt("Pconditionid", conditionId); });
}

QString UniqueViolationText(const QString& message, const QString& dbError) {
  // Returns empty unless the text contains "ERROR: UNIQUE". Otherwise the message is followed by
  // an empty line and the error text from that marker on, so "x ERROR: UNIQUE y" gives message +
  // "\n\nERROR: UNIQUE y".
  const qsizetype at = dbError.indexOf(QLatin1String("ERROR: UNIQUE"));
  if (at < 0) return {};
  return message + QStringLiteral("\n\n") + dbError.mid(at);
}

const QStringList& AlarmKindTexts() {
  // The list index is the stored alarm number, from 0 for "alarm stop" to 4 for "sensor error".
  static const QStringList texts = {QStringLiteral("alarm stop"), QStringLiteral("below low limit"),
                                    QStringLiteral("over high limit"), QStringLiteral("comm error"),
                                    QStringLiteral("sensor error")};
  return texts;
}
