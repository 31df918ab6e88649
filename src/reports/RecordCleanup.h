#pragma once
// Deleting old records of measured_data: an interval, everything before a moment, and the cut-off
// of the hourly automatic deletion.
#include <QDateTime>
#include <QString>
#include <functional>

#include "storage/Database.h"

namespace reports::cleanup {

// Items of the "older than" choice.
enum Age { kDay = 0, kWeek = 1, kMonth = 2, kYear = 3 };

// The zero date-time: a cut-off before every stored record.
QDateTime ZeroDateTime();

// today at 00:00 moved back by the age; calendar months, a day missing in the target month
// becomes that month's last day. The zero date-time when age is none of the four items.
QDateTime AutoCutoff(const QDate& today, int age);

// Statements M1 (both ends included) and M2 (a record at exactly `before` stays); each returns
// the database's error text, empty on success.
QString DeleteInterval(storage::Connection& db, const QDateTime& from, const QDateTime& to);
QString DeleteBefore(storage::Connection& db, const QDateTime& before);

// What DeleteBefore deletes, batchRows rows at a time, each batch its own transaction.
// between() runs after every batch that deleted rows; it returns false to stop early. Returns
// the error text (empty on success or when stopped); deleted counts the rows removed.
QString DeleteBeforeInBatches(storage::Connection& db, const QDateTime& before, int batchRows,
                              const std::function<bool()>& between, long long& deleted);

}  // namespace reports::cleanup
