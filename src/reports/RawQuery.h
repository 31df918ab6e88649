/*
 * Wraps one prepared SQLite statement for reading. The constructor prepares it, the Bind methods
 * fill named parameters, Next steps through the rows, and the column accessors read the current
 * row by index; Column turns a result name into that index. Every SQLite failure becomes a
 * storage::DbError. Bytes returns a view into SQLite's own row buffer, which stays valid only
 * until the next step or until the statement is finalized.
 */
#pragma once
// A read-only statement that hands out column bytes without making a QString per cell; the
// history and chart loaders read up to millions of rows through it.
#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <string_view>

#include "storage/Database.h"

namespace reports {

class RawQuery {
 public:
  RawQuery(storage::Connection& db, const char* sql) : db_(db.handle()) {
    const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
  }
  ~RawQuery() { sqlite3_finalize(stmt_); }
  RawQuery(const RawQuery&) = delete;
  RawQuery& operator=(const RawQuery&) = delete;

  void BindText(const char* name, const QString& value) {
    const QByteArray v = value.toUtf8();
    const int rc =
        sqlite3_bind_text(stmt_, Index(name), v.constData(), int(v.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) Fail(rc);
  }
  void BindInt(const char* name, long long value) {
    const int rc = sqlite3_bind_int64(stmt_, Index(name), value);
    if (rc != SQLITE_OK) Fail(rc);
  }

  // True while a row is available; throws storage::DbError on failure.
  bool Next() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Fail is [[noreturn]], so this path needs no return value.
    Fail(rc);
  }

  // The search is linear and ignores case, so find the index once before the row loop and reuse it
  // for every row.
  int Column(const char* name) const {
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i)
      if (sqlite3_stricmp(sqlite3_column_name(stmt_, i), name) == 0) return i;
    throw storage::DbError(SQLITE_ERROR, QStringLiteral("no column ") + QLatin1String(name));
  }
  std::string_view Bytes(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    // An SQL NULL gives a null pointer and so an empty view. The length is read after the text
    // because column_text may convert the value first.
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(stmt_, i))) : std::string_view();
  }
  QString Text(int i) const {
    const std::string_view b = Bytes(i);
    return QString::fromUtf8(b.data(), qsizetype(b.size()));
  }
  double Double(int i) const { return sqlite3_column_double(stmt_, i); }
  long long Int(int i) const { return sqlite3_column_int64(stmt_, i); }

 private:
  int Index(const char* name) const {
    const int i = sqlite3_bind_parameter_index(stmt_, name);
    // Index 0 means the statement has no such parameter; the name must carry its prefix exactly as
    // the SQL writes it, for example ":Psid".
    if (i == 0) throw storage::DbError(SQLITE_RANGE, QStringLiteral("unknown parameter ") + name);
    return i;
  }
  [[noreturn]] void Fail(int rc) const {
    // The extended code is used when the connection has one, otherwise the step's own result code.
    const int code = sqlite3_extended_errcode(db_);
    throw storage::DbError(code ? code : rc, QString::fromUtf8(sqlite3_errmsg(db_)));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace reports
