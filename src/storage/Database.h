#pragma once
// A thin RAII layer over sqlite3: named connections to the one database file, statements with
// parameters bound by name, and errors carrying the engine's message.
#include <QDateTime>
#include <QString>
#include <functional>
#include <stdexcept>

#include "storage/LocalTime.h"

struct sqlite3;
struct sqlite3_stmt;

namespace storage {

// Every date-time is stored and bound in this one form, a local wall time; it sorts
// chronologically as text, with the runs of a repeated hour told apart (LocalTime.h).
inline constexpr const char* kDateTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";
// A time in the clock change's gap moves forward; empty only for a value without date and time.
QString FormatDateTime(const QDateTime& t);
QDateTime ParseDateTime(const QString& text);  // invalid QDateTime when the text does not parse

// Busy wait of every connection: a writer that finds the file locked waits this long.
inline constexpr int kBusyTimeoutMs = 60000;

class DbError;
// FormatDateTime for a parameter: throws DbError instead of giving an empty text.
QString BoundDateTimeText(const QDateTime& t);

class DbError : public std::runtime_error {
 public:
  DbError(int code, const QString& message);
  int code() const { return code_; }
  QString message() const { return QString::fromUtf8(what()); }
  // True for a refused unique key; the message then holds "ERROR: UNIQUE".
  bool IsUniqueViolation() const;

 private:
  int code_;
};

class Connection {
 public:
  // Opens (and creates) the file and applies the common parameters. Throws DbError.
  Connection(QString name, const QString& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const QString& name() const { return name_; }
  const QString& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Runs one statement without parameters or rows. Throws DbError.
  void Exec(const char* sql);
  long long LastInsertId() const;
  int Changes() const;

 private:
  QString name_;
  QString path_;
  sqlite3* db_ = nullptr;
};

// One prepared statement; finalised on destruction.
class Statement {
 public:
  Statement(Connection& db, const QString& sql);  // throws DbError
  Statement(Connection& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binding by name (":Pname"); a name the statement does not have throws DbError.
  Statement& BindText(const char* name, const QString& value);
  Statement& BindInt(const char* name, long long value);
  Statement& BindDouble(const char* name, double value);
  Statement& BindDateTime(const char* name, const QDateTime& value);

  bool Next();     // steps; true while a row is available. Throws DbError.
  void Execute();  // steps to the end. Throws DbError.
  void Reset();    // ready to run again with new bindings

  int ColumnCount() const;
  QString ColumnName(int i) const;
  int ColumnIndex(const char* name) const;  // -1 when absent
  bool IsNull(int i) const;
  QString Text(int i) const;
  long long Int(int i) const;
  double Double(int i) const;
  QDateTime DateTime(int i) const;

 private:
  int Index(const char* name) const;
  [[noreturn]] void Fail(int rc) const;

  Connection& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Explicit transaction that takes the write lock at once (BEGIN IMMEDIATE), so a writer waits on
// the busy timeout instead of failing on a lock upgrade. Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& db);
  ~Transaction();
  void Commit();

 private:
  Connection& db_;
  bool done_ = false;
};

// Runs one statement's work; a DbError is caught and its message returned (empty on success).
QString Guard(const std::function<void()>& work);

}  // namespace storage
