/*
 * AuditWriter turns one face's events into Append calls stamped with its actor and face, and sends
 * any error text through Report to its sink. Mark and WriteChanges pair a snapshot taken before a
 * change with one taken after, and AuditScope takes that pair around its own lifetime.
 */
#include "accounts/AuditWriter.h"

namespace accounts {

QJsonObject TimeRange(const QDateTime& from, const QDateTime& to) {
  return {{"from", storage::FormatDateTime(from)}, {"to", storage::FormatDateTime(to)}};
}

QJsonObject TimeBefore(const QDateTime& before) {
  return {{"before", storage::FormatDateTime(before)}};
}

// The extra keys go into the copy of what; before stays null.
AuditEntry RecordsDeletedEntry(const QString& actor, const QString& face, const QString& action,
                               QJsonObject what, long long rows, const QString& error) {
  what.insert(QStringLiteral("deleted"), rows);
  if (!error.isEmpty()) what.insert(QStringLiteral("error"), error);
  return {actor, face, action, QStringLiteral("records"), QJsonValue(), what};
}

AuditWriter::AuditWriter(storage::Connection& db, QString actor, QString face, QString iniPath,
                         ErrorSink onError)
    : db_(db),
      actor_(std::move(actor)),
      face_(std::move(face)),
      iniPath_(std::move(iniPath)),
      onError_(std::move(onError)) {}

void AuditWriter::Report(const QString& error) {
  // Empty errors, and any error when there is no sink, are dropped.
  if (!error.isEmpty() && onError_) onError_(QStringLiteral("audit trail: ") + error);
}

void AuditWriter::Write(const QString& action, const QString& object, const QJsonValue& before,
                        const QJsonValue& after, const QString& actor) {
  Report(Append(db_, {actor.isEmpty() ? actor_ : actor, face_, action, object, before, after}));
}

ConfigSnapshot AuditWriter::Mark() {
  ConfigSnapshot s;
  // A failed read leaves s untaken, so a later WriteChanges skips it.
  Report(storage::Guard([&] { s = TakeSnapshot(db_, iniPath_); }));
  return s;
}

ConfigSnapshot AuditWriter::WriteChanges(const ConfigSnapshot& before, const QString& actor) {
  // The snapshot returned can serve as the before of the next change.
  ConfigSnapshot now = Mark();
  for (const AuditEntry& e : ConfigChanges(before, now, actor.isEmpty() ? actor_ : actor, face_))
    Report(Append(db_, e));
  return now;
}

void AuditWriter::Logging(bool running, int devices) {
  const QString on = QStringLiteral("running"), off = QStringLiteral("stopped");
  // Logging(true, 3) writes state "stopped" before and state "running" with devices 3 after.
  Write(QLatin1String(running ? kActionLoggingStart : kActionLoggingStop),
        QStringLiteral("logging"), QJsonObject{{"state", running ? off : on}},
        QJsonObject{{"state", running ? on : off}, {"devices", devices}});
}

void AuditWriter::RecordsDeleted(const QString& action, const QJsonObject& what, long long rows,
                                 const QString& error) {
  // An automatic deletion that removed nothing writes no row, while a manual one always does.
  if (rows <= 0 && action == QLatin1String(kActionRecordsAutoDelete)) return;
  Report(Append(db_, RecordsDeletedEntry(actor_, face_, action, what, rows, error)));
}

void AuditWriter::Compacted(const QString& error) {
  // A failed compaction writes nothing, and its error is not reported.
  if (error.isEmpty()) Write(QLatin1String(kActionDatabaseCompact), QStringLiteral("database"));
}

AuditScope::AuditScope(AuditWriter* writer) : writer_(writer) {
  if (writer_) before_ = writer_->Mark();
}

AuditScope::~AuditScope() {
  // The changes are written when the scope ends, comparing with the snapshot taken at its start.
  if (writer_) writer_->WriteChanges(before_);
}

}  // namespace accounts
