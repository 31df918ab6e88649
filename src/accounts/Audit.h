#pragma once
// The audit trail: one table of every change from every face (desktop, service, command line,
// web), each row chained to the one before it by a SHA-256 hash.
//
// Table audit_trail: id (integer primary key autoincrement, so an id is never used twice), dt
// (the stored date-time form, storage::FormatDateTime), actor, face, action, object,
// before_json, after_json (compact JSON text, '' when there is no value), prev_hash (the hash
// of the row before, 64 zeros for the first row) and hash. Every column is NOT NULL text
// except id.
//
// hash = lower-case hex SHA-256 of the netstrings (N(s) = byte length of UTF-8 s in decimal,
// ":", the bytes, ",") of "climora-audit-1", prev_hash, id in decimal, dt, actor, face,
// action, object, before_json and after_json, in this order. The lengths leave no doubt
// where one field ends, so no two different rows hash alike by moving text between fields.
//
// What Verify finds: a changed row (its hash no longer matches), a deleted or inserted row (a
// row's prev_hash no longer names the row before it, or the ids skip), rows deleted at the
// start (the first row does not start from zeros). What it cannot find on its own: the newest
// rows deleted, since what is left is still a whole chain. Its answer therefore names the last
// row and its hash; an administrator who keeps them elsewhere can later check that this row
// is still there unchanged (VerifyAnchor). Record deletion (manual or automatic) only deletes
// rows of measured_data and never touches this table.
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "storage/Database.h"

class QIODevice;

namespace accounts {

// Actors of the faces that have no account (a web change names the account).
inline constexpr const char* kActorService = "service";  // the service's own work
inline constexpr const char* kActorReload = "reload";    // a change found by SIGHUP's reload
QString OsUserName();    // the user the program runs as; "unknown" when none can be found
QString DesktopActor();  // "desktop:<OS user>"
QString CliActor();      // "cli:<OS user>"

// Faces.
inline constexpr const char* kFaceDesktop = "desktop";
inline constexpr const char* kFaceService = "service";
inline constexpr const char* kFaceCli = "cli";
inline constexpr const char* kFaceWeb = "web";

// Actions written by the desktop and the service; accounts, sign-ins and tokens add their own.
inline constexpr const char* kActionDeviceAdd = "device.add";
inline constexpr const char* kActionDeviceEdit = "device.edit";
inline constexpr const char* kActionDeviceDelete = "device.delete";
inline constexpr const char* kActionSettingsChange = "settings.change";
inline constexpr const char* kActionLoggingStart = "logging.start";
inline constexpr const char* kActionLoggingStop = "logging.stop";
inline constexpr const char* kActionRecordsDelete = "records.delete";           // by hand
inline constexpr const char* kActionRecordsAutoDelete = "records.auto_delete";  // the timer
inline constexpr const char* kActionDatabaseCompact = "database.compact";

struct AuditEntry {
  QString actor, face, action, object;
  QJsonValue before, after;  // null or undefined: no value
};

// One stored row, as the hash sees it.
struct AuditRow {
  long long id = 0;
  QString dt, actor, face, action, object, before, after, prevHash, hash;
};

inline constexpr int kAuditHashHexLength = 64;
QString GenesisHash();                 // 64 zeros: the prev_hash of the first row
QString RowHash(const AuditRow& row);  // from row.prevHash and the fields above

// Creates the table (and its time index) when missing. Throws storage::DbError.
void SetUpAuditTrail(storage::Connection& db);
bool HasAuditTrail(storage::Connection& db);  // throws storage::DbError

// Appends one row now. Inside one BEGIN IMMEDIATE (or the caller's own transaction) it reads
// the last row's hash and inserts, so two processes writing at once never fork the chain.
// Makes the table when missing. Returns the error text, empty on success.
QString Append(storage::Connection& db, const AuditEntry& e);

struct AuditCheck {
  long long rows = 0;   // rows checked
  long long badId = 0;  // the first row that breaks the chain; 0 when none does
  QString why;          // why it breaks, or the read error
  long long lastId = 0;
  QString lastHash;  // of the last row (GenesisHash() for an empty trail)
  bool Whole() const { return badId == 0 && why.isEmpty(); }
};
AuditCheck Verify(storage::Connection& db);
// Whether row `id` is still there with this hash; empty when it is, else why not.
QString VerifyAnchor(storage::Connection& db, long long id, const QString& hash);

// The rows with from <= dt <= to (an invalid bound is open) as RFC 4180 CSV with a header
// line, CRLF line ends. Returns the error text, empty on success; rows, when given, the count.
QString ExportCsv(storage::Connection& db, const QDateTime& from, const QDateTime& to,
                  QIODevice& out, long long* rows = nullptr);

// Whether a field of that name holds a secret: its name contains "password" or "secret" (in
// any case), or its last word is "passwd", "passphrase", "token" or "key" ("api_key",
// "accessToken"; not "key_file" or "token_name").
bool IsSecretName(const QString& name);
inline constexpr const char* kChanged = "changed";
// A copy with every secret field (at any depth) replaced by "changed".
QJsonObject RedactSecrets(QJsonObject o);

}  // namespace accounts
