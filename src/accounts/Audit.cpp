/*
 * Keeps the chained audit table. Append reads the newest row's id and hash (and the
 * sqlite_sequence high mark) inside a transaction, builds the next row, hashes it with RowHash and
 * inserts it. Verify walks every row in id order inside one read transaction and stops at the
 * first row ChainBreak rejects. VerifyAnchor checks one row whose id and hash were kept elsewhere.
 * Each entry point runs its work inside storage::Guard and hands back error text instead of
 * throwing.
 */
#include "accounts/Audit.h"

#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <optional>

#include "accounts/Secrets.h"

namespace accounts {

namespace {

const char* const kCreateTable =
    "create table if not exists audit_trail ( id integer primary key autoincrement, "
    "dt text not null, actor text not null, face text not null, action text not null, "
    "object text not null, before_json text not null, after_json text not null, "
    "prev_hash text not null, hash text not null );";
const char* const kCreateTimeIndex =
    "create index if not exists audit_trail_dt on audit_trail ( dt );";
// The newest row gives both the prev_hash the next row links to and one candidate for the next id.
const char* const kLastRow = "select id, hash from audit_trail order by id desc limit 1;";
// The highest id ever given: rows deleted at the end leave their ids unused.
const char* const kLastId = "select seq from sqlite_sequence where name = 'audit_trail';";
const char* const kInsert =
    "insert into audit_trail ( id, dt, actor, face, action, object, before_json, after_json, "
    "prev_hash, hash ) values ( :Pid, :Pdt, :Pactor, :Pface, :Paction, :Pobject, :Pbefore, "
    ":Pafter, :Pprevhash, :Phash );";
const char* const kAllRows =
    "select id, dt, actor, face, action, object, before_json, after_json, prev_hash, hash "
    "from audit_trail order by id;";

// The length prefix fixes where each field ends: "ab" then "c" gives "2:ab,1:c," while "a" then
// "bc" gives "1:a,2:bc,". The length counts UTF-8 bytes, so "é" gives "2:é,".
void AddNetstring(QByteArray& out, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  out += QByteArray::number(bytes.size());
  out += ':';
  out += bytes;
  out += ',';
}

// Null and undefined become empty text, which is the '' stored for no value. QJsonDocument only
// holds an object or an array, so a scalar is wrapped in a one-element array and the brackets are
// cut off: 5 gives "[5]" and then "5".
QString JsonText(const QJsonValue& v) {
  if (v.isNull() || v.isUndefined()) return {};
  if (v.isObject())
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  if (v.isArray())
    return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));  // the value without "[" "]"
}

// The column positions must follow the select list of kAllRows.
AuditRow ReadRow(storage::Statement& s) {
  AuditRow r;
  r.id = s.Int(0);
  r.dt = s.Text(1);
  r.actor = s.Text(2);
  r.face = s.Text(3);
  r.action = s.Text(4);
  r.object = s.Text(5);
  r.before = s.Text(6);
  r.after = s.Text(7);
  r.prevHash = s.Text(8);
  r.hash = s.Text(9);
  return r;
}

// Missing(3, 3) gives "row 3 was deleted"; Missing(3, 5) gives "rows 3 to 5 were deleted".
QString Missing(long long from, long long to) {
  return from == to ? QStringLiteral("row %1 was deleted").arg(from)
                    : QStringLiteral("rows %1 to %2 were deleted").arg(from).arg(to);
}

// Why row r does not continue the chain after the row (prevId, prevHash); empty when it does.
QString ChainBreak(const AuditRow& r, long long prevId, const QString& prevHash) {
  // The hash is checked first, so an edited row is reported as changed even when its id is also
  // out of place.
  if (RowHash(r) != r.hash)
    return QStringLiteral("row %1 was changed: its hash does not match its contents").arg(r.id);
  // With prevId 4 and r.id 7 the text is "row 7 follows row 4: rows 5 to 6 were deleted"; when the
  // first row read is row 3 it is "the first row is row 3: rows 1 to 2 were deleted".
  if (r.id != prevId + 1) {
    if (prevId == 0)
      return QStringLiteral("the first row is row %1: ").arg(r.id) + Missing(1, r.id - 1);
    return QStringLiteral("row %1 follows row %2: ").arg(r.id).arg(prevId) +
           Missing(prevId + 1, r.id - 1);
  }
  if (r.prevHash == prevHash) return {};
  // Row 1 with the right id but a prev_hash other than the zeros.
  if (prevId == 0)
    return QStringLiteral("row 1 links to an earlier row: the trail was rebuilt or replaced");
  return QStringLiteral(
             "row %1 does not link to row %2 before it: a row between them was "
             "deleted or inserted, or row %2 was rewritten")
      .arg(r.id)
      .arg(prevId);
}

// A read transaction, so that the rows checked are one moment's rows.
class ReadSnapshot {
 public:
  // A transaction is begun only when none is open; inside the caller's transaction the reads see
  // that one, and committing is left to the caller.
  explicit ReadSnapshot(storage::Connection& db) : db_(db) {
    if (sqlite3_get_autocommit(db.handle())) {
      db_.Exec("begin;");
      open_ = true;
    }
  }
  ~ReadSnapshot() {
    // The commit runs inside Guard so that a failing commit does not throw out of the destructor;
    // its error text is dropped.
    if (open_) storage::Guard([this] { db_.Exec("commit;"); });
  }

 private:
  storage::Connection& db_;
  bool open_ = false;
};

}  // namespace

QString GenesisHash() {
  return QString(kAuditHashHexLength, QLatin1Char('0'));
}

QString RowHash(const AuditRow& row) {
  QByteArray data;
  AddNetstring(data, QStringLiteral("climora-audit-1"));
  for (const QString& field : {row.prevHash, QString::number(row.id), row.dt, row.actor, row.face,
                               row.action, row.object, row.before, row.after})
    AddNetstring(data, field);
  return Sha256Hex(data);
}

bool HasAuditTrail(storage::Connection& db) {
  storage::Statement s(
      db, "select 1 from sqlite_master where type = 'table' and name = 'audit_trail';");
  return s.Next();
}

void SetUpAuditTrail(storage::Connection& db) {
  storage::Statement(db, kCreateTable).Execute();
  storage::Statement(db, kCreateTimeIndex).Execute();
}

QString Append(storage::Connection& db, const AuditEntry& e) {
  return storage::Guard([&] {
    std::optional<storage::Transaction> tx;
    // Reading the last row and inserting must happen in one transaction, or two writers could both
    // link to the same row.
    if (sqlite3_get_autocommit(db.handle())) tx.emplace(db);  // else the caller's transaction
    // Creating the table inside the transaction lets the first Append on a database without the
    // trail succeed.
    SetUpAuditTrail(db);
    AuditRow r;
    storage::Statement last(db, kLastRow);
    const bool any = last.Next();
    r.prevHash = any ? last.Text(1) : GenesisHash();
    storage::Statement seq(db, kLastId);
    // Example: rows 1 to 10 exist and rows 9 and 10 are deleted, so the newest id is 8 but the
    // sequence says 10. The new row gets id 11, and Verify reports "row 11 follows row 8: rows 9
    // to 10 were deleted" instead of the chain looking whole.
    r.id = std::max(any ? last.Int(0) : 0, seq.Next() ? seq.Int(0) : 0) + 1;
    r.dt = storage::BoundDateTimeText(QDateTime::currentDateTime());
    r.actor = e.actor;
    r.face = e.face;
    r.action = e.action;
    r.object = e.object;
    r.before = JsonText(e.before);
    r.after = JsonText(e.after);
    // The hash is taken only after every field, prevHash and id included, has been set.
    r.hash = RowHash(r);
    storage::Statement ins(db, kInsert);
    ins.BindInt("Pid", r.id).BindText("Pdt", r.dt).BindText("Pactor", r.actor);
    ins.BindText("Pface", r.face).BindText("Paction", r.action).BindText("Pobject", r.object);
    ins.BindText("Pbefore", r.before).BindText("Pafter", r.after);
    ins.BindText("Pprevhash", r.prevHash).BindText("Phash", r.hash).Execute();
    if (tx) tx->Commit();
  });
}

AuditCheck Verify(storage::Connection& db) {
  AuditCheck c;
  // Starting from the zeros means the first row is compared with the genesis hash, and an empty
  // trail reports the zeros.
  c.lastHash = GenesisHash();
  const QString err = storage::Guard([&] {
    ReadSnapshot snapshot(db);
    // With no table the check finds zero rows and Whole() is true.
    if (!HasAuditTrail(db)) return;
    storage::Statement s(db, kAllRows);
    while (s.Next()) {
      const AuditRow r = ReadRow(s);
      ++c.rows;
      // On a break, lastId and lastHash still name the last row that passed.
      c.why = ChainBreak(r, c.lastId, c.lastHash);
      if (!c.why.isEmpty()) {
        c.badId = r.id;
        return;
      }
      c.lastId = r.id;
      c.lastHash = r.hash;
    }
  });
  // A read error replaces why while badId stays 0, so Whole() is false.
  if (!err.isEmpty()) c.why = err;
  return c;
}

QString VerifyAnchor(storage::Connection& db, long long id, const QString& hash) {
  QString why;
  const QString err = storage::Guard([&] {
    if (!HasAuditTrail(db)) {
      why = QStringLiteral("the audit trail is gone");
      return;
    }
    storage::Statement s(db, "select hash from audit_trail where id = :Pid;");
    s.BindInt("Pid", id);
    // The kept hash is trimmed and lower-cased first, so a pasted upper-case value with a trailing
    // newline still matches the stored hex.
    if (!s.Next())
      why = QStringLiteral("row %1 is gone: the newest rows were deleted").arg(id);
    else if (s.Text(0) != hash.trimmed().toLower())
      why = QStringLiteral("row %1 has the hash %2, not the one kept").arg(id).arg(s.Text(0));
  });
  // An error from Guard takes the place of the check's own answer.
  return err.isEmpty() ? why : err;
}

}  // namespace accounts
