#pragma once
// Local date-times around clock changes. A wall time in the spring gap does not exist; one in
// the autumn's repeated hour exists twice. Stored texts keep the wall time, and a time in the
// second run of a repeated hour carries 500 + ms / 2 in its milliseconds field (the first run
// carries ms / 2 there, which is 0 for the whole seconds of readings), so both runs stay
// distinct and each sorts right after the same wall second of the first run.
#include <QDateTime>
#include <QString>

namespace storage {

// Which run of a repeated wall time a date and time stand for.
enum class Occurrence { kFirst, kSecond };

// A valid local date-time for a date and a time of day: a time in the gap moves forward to the
// first valid time after it; a repeated time takes the chosen run. Invalid only for an invalid
// date or time.
QDateTime CombineLocal(const QDate& date, const QTime& time, Occurrence which = Occurrence::kFirst);

// A local date-time made valid: one left invalid by a wall time in the gap moves forward.
QDateTime ValidLocal(const QDateTime& t);

// True when t's wall time already showed once before (t lies in the second run).
bool InSecondRun(const QDateTime& t);
// True when t's wall time will show again (t lies in the first run of a repeated hour).
bool InFirstRun(const QDateTime& t);

// The stored text form of a local date-time; empty for an invalid value that has no date and
// time of day.
QString LocalText(const QDateTime& t);
// The local date-time of a stored text (wall time and milliseconds field); invalid when the
// text is not of the stored form.
QDateTime FromLocalText(const QDate& date, const QTime& wallWithField);

// Texts that bound every row between two instants when compared with stored texts: a start in
// the first run reaches back over the second run's texts, an end in the second run over the
// first run's. Rows outside the instants may come along; they lie outside [start, end].
QString CoveringStartText(const QDateTime& start);
QString CoveringEndText(const QDateTime& end);

}  // namespace storage
