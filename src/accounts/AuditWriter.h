#pragma once
// One face's pen for the audit trail: its actor and face, its connection, and what to do with
// a row that could not be written (a status line, a log line). The windows and the service
// call it in a line each.
#include <functional>

#include "accounts/AuditChanges.h"

namespace accounts {

// {"from": ..., "to": ...} and {"before": ...} in the stored date-time form.
QJsonObject TimeRange(const QDateTime& from, const QDateTime& to);
QJsonObject TimeBefore(const QDateTime& before);

// A deletion of records: `what` (the range) with "deleted": rows and, after a failure, "error".
AuditEntry RecordsDeletedEntry(const QString& actor, const QString& face, const QString& action,
                               QJsonObject what, long long rows, const QString& error);

class AuditWriter {
 public:
  using ErrorSink = std::function<void(const QString&)>;
  // db must outlive the writer and be used on the writer's thread only.
  AuditWriter(storage::Connection& db, QString actor, QString face, QString iniPath,
              ErrorSink onError = {});

  const QString& actor() const { return actor_; }
  const QString& face() const { return face_; }

  // One row; a failure goes to the error sink. actor: another than the writer's own.
  void Write(const QString& action, const QString& object, const QJsonValue& before = {},
             const QJsonValue& after = {}, const QString& actor = {});

  // The configuration now (an untaken snapshot after a failure, which WriteChanges skips).
  ConfigSnapshot Mark();
  // Writes what changed since `before` and returns the configuration now.
  ConfigSnapshot WriteChanges(const ConfigSnapshot& before, const QString& actor = {});

  // Start or stop of logging with the number of devices.
  void Logging(bool running, int devices);
  // A deletion of records; a manual one is written even when nothing matched, an automatic one
  // only when it deleted rows.
  void RecordsDeleted(const QString& action, const QJsonObject& what, long long rows,
                      const QString& error);
  // The database was compacted; nothing is written for a failed run.
  void Compacted(const QString& error);

 private:
  void Report(const QString& error);

  storage::Connection& db_;
  QString actor_, face_, iniPath_;
  ErrorSink onError_;
};

// Writes the configuration changes made during its lifetime (a command of the desktop).
// A null writer does nothing.
class AuditScope {
 public:
  explicit AuditScope(AuditWriter* writer);
  ~AuditScope();
  AuditScope(const AuditScope&) = delete;
  AuditScope& operator=(const AuditScope&) = delete;

 private:
  AuditWriter* writer_;
  ConfigSnapshot before_;
};

}  // namespace accounts
