/*
 * Wraps sqlite3 for the rest of the program. Connection opens the file in WAL mode with a busy
 * timeout, Statement prepares SQL, binds parameters by name and steps through rows, and
 * Transaction takes the write lock at once and rolls back unless committed. Every engine failure
 * becomes a DbError that carries the extended result code and "ERROR: " plus the engine text;
 * Guard turns such an exception back into a message. Date-times travel as local wall-time text
 * through the LocalTime functions.
 */
#include "storage/Database.h"

#include <sqlite3.h>

#include <utility>

namespace storage {

namespace {

// Uses the connection's last error when a handle exists, and the generic text for rc when it does
// not or when that text is null.
QString EngineMessage(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return QString::fromUtf8(msg ? msg : sqlite3_errstr(rc));
}

}  // namespace

QString FormatDateTime(const QDateTime& t) {
  return LocalText(t);
}

QDateTime ParseDateTime(const QString& text) {
  // The stored form (or the same with "T" or without milliseconds) is a wall time read through
  // the repeated-hour rule; a text with a zone is an instant of its own.
  if (text.size() == 19 || (text.size() == 23 && text[19] == QLatin1Char('.'))) {
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time =
        QTime::fromString(text.mid(11), text.size() == 19 ? QStringLiteral("HH:mm:ss")
                                                          : QStringLiteral("HH:mm:ss.zzz"));
    if ((text[10] == QLatin1Char(' ') || text[10] == QLatin1Char('T')) && date.isValid() &&
        time.isValid())
      return FromLocalText(date, time);
  }
  // Any other text, such as one with a zone, is parsed as ISO with milliseconds and gives an
  // invalid value when it does not parse.
  return QDateTime::fromString(text, Qt::ISODateWithMs);
}

QString BoundDateTimeText(const QDateTime& t) {
  const QString text = FormatDateTime(t);
  // An empty text would bind as a blank string, so it is refused as a mismatch instead.
  if (text.isEmpty()) throw DbError(SQLITE_MISMATCH, QStringLiteral("invalid date-time parameter"));
  return text;
}

// message() therefore also starts with "ERROR: ".
DbError::DbError(int code, const QString& message)
    : std::runtime_error(("ERROR: " + message).toStdString()), code_(code) {}

bool DbError::IsUniqueViolation() const {
  // Both the unique and the primary-key constraint codes count as a refused unique key.
  return code_ == SQLITE_CONSTRAINT_UNIQUE || code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}

Connection::Connection(QString name, const QString& path) : name_(std::move(name)), path_(path) {
  // NOMUTEX means sqlite does not serialise calls on this connection, so each connection must be
  // used by only one thread at a time.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    QString msg = EngineMessage(db_, rc);
    // open_v2 can return a handle even on failure, so it is closed before throwing.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DbError(rc, msg);
  }
  // Extended codes let IsUniqueViolation tell the kinds of constraint failure apart.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // WAL lets the web server, chart and query read while the acquisition threads write.
  Exec("pragma journal_mode = wal;");
  Exec("pragma locking_mode = normal;");
  Exec("pragma synchronous = normal;");
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

void Connection::Exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The text from sqlite3_exec is preferred and must be released with sqlite3_free.
    QString msg = err ? QString::fromUtf8(err) : EngineMessage(db_, rc);
    sqlite3_free(err);
    throw DbError(sqlite3_extended_errcode(db_), msg);
  }
}

long long Connection::LastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}
int Connection::Changes() const {
  return sqlite3_changes(db_);
}

// If preparation fails the constructor throws, so the destructor never runs for this object.
Statement::Statement(Connection& db, const QString& sql) : db_(db) {
  QByteArray text = sql.toUtf8();
  int rc = sqlite3_prepare_v2(db_.handle(), text.constData(), int(text.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
}

Statement::Statement(Connection& db, const char* sql) : Statement(db, QString::fromUtf8(sql)) {}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::Fail(int rc) const {
  QString msg = EngineMessage(db_.handle(), rc);
  int code = db_.handle() ? sqlite3_extended_errcode(db_.handle()) : rc;
  throw DbError(code, msg);
}

int Statement::Index(const char* name) const {
  // The colon is added here, so callers pass "Pname" for ":Pname"; index 0 means the statement has
  // no such parameter.
  int idx = sqlite3_bind_parameter_index(stmt_, (QByteArray(":") + name).constData());
  if (idx == 0) throw DbError(SQLITE_RANGE, QStringLiteral("unknown parameter ") + name);
  return idx;
}

Statement& Statement::BindText(const char* name, const QString& value) {
  QByteArray v = value.toUtf8();
  // TRANSIENT makes sqlite copy the bytes, because v is destroyed when this method returns.
  int rc = sqlite3_bind_text(stmt_, Index(name), v.constData(), int(v.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Fail(rc);
  return *this;
}

Statement& Statement::BindInt(const char* name, long long value) {
  int rc = sqlite3_bind_int64(stmt_, Index(name), value);
  if (rc != SQLITE_OK) Fail(rc);
  return *this;
}

Statement& Statement::BindDouble(const char* name, double value) {
  int rc = sqlite3_bind_double(stmt_, Index(name), value);
  if (rc != SQLITE_OK) Fail(rc);
  return *this;
}

Statement& Statement::BindDateTime(const char* name, const QDateTime& value) {
  return BindText(name, BoundDateTimeText(value));
}

bool Statement::Next() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The reset makes the statement usable again after the error; Fail never returns, so no value is
  // needed after it.
  sqlite3_reset(stmt_);
  Fail(rc);
}

void Statement::Execute() {
  while (Next()) {
  }
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // Bindings are cleared as well, so any parameter not bound again runs as NULL.
  sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const {
  return sqlite3_column_count(stmt_);
}

QString Statement::ColumnName(int i) const {
  return QString::fromUtf8(sqlite3_column_name(stmt_, i));
}

int Statement::ColumnIndex(const char* name) const {
  const int n = ColumnCount();
  for (int i = 0; i < n; ++i)
    if (qstricmp(sqlite3_column_name(stmt_, i), name) == 0) return i;
  return -1;
}

bool Statement::IsNull(int i) const {
  return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}

QString Statement::Text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  // A NULL column gives a null QString; the byte count is read after the text so that it matches
  // the text's length.
  return p ? QString::fromUtf8(p, sqlite3_column_bytes(stmt_, i)) : QString();
}

long long Statement::Int(int i) const {
  return sqlite3_column_int64(stmt_, i);
}
double Statement::Double(int i) const {
  return sqlite3_column_double(stmt_, i);
}
QDateTime Statement::DateTime(int i) const {
  return ParseDateTime(Text(i));
}

Transaction::Transaction(Connection& db) : db_(db) {
  // IMMEDIATE takes the write lock at once, so the busy timeout applies here rather than at the
  // first write.
  db_.Exec("begin immediate;");
}

Transaction::~Transaction() {
  // A rollback error is swallowed because an exception leaving a destructor would end the program.
  if (!done_) {
    try {
      db_.Exec("rollback;");
    } catch (const DbError&) {
    }
  }
}

void Transaction::Commit() {
  db_.Exec("commit;");
  // Set only after a commit that succeeded, so a failed commit is still rolled back by the
  // destructor.
  done_ = true;
}

// Only DbError is caught; any other exception passes through to the caller.
QString Guard(const std::function<void()>& work) {
  try {
    work();
    return {};
  } catch (const DbError& e) {
    return e.message();
  }
}

}  // namespace storage
