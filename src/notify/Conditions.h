#pragma once
// Evaluation of the user's notification conditions against the latest event code of every
// device. Plain code: the caller passes the table, the device names and the codes.
#include <QDateTime>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <span>
#include <vector>

namespace storage {
class Connection;
}

// One row of the condition-event table, ordered by condition id, then like the device list.
struct ConditionEvent {
  long long conditionId = 0;
  QString deviceName;
  int alarm = 0;  // alarm kind, 0 "alarm stop" .. 4 "sensor error"
};

// The event text of an event code; empty for a code without one.
QString EventText(int code);

// Reads the condition events (one query) while holding the device list lock. Returns the row
// count; 0 without reading when the lock is taken elsewhere. A database error keeps the rows
// read before it.
int LoadConditionEventTable(storage::Connection& db, QRecursiveMutex& deviceListLock,
                            std::vector<ConditionEvent>& table);

// Judges one event against the code of its device: clears met when the code does not meet the
// event's alarm kind, sets fresh when it meets it with a fresh event (a start or an end). Never
// sets met or clears fresh. Returns the event text when met, else empty.
QString MatchConditionEvent(const ConditionEvent& event, int code, bool& met, bool& fresh);

// The e-mails a condition evaluation sends, each as its lines, in sending order. deviceNames[i]
// is device row i + 1; rowEvent[row] the event code of that row, rowReason[row] (when given) why
// its last reading failed. A condition fires when all its events are met and at least one of
// them freshly; its lines carry the time given, a communication error that began its reason.
std::vector<QStringList> EvaluateConditions(const std::vector<ConditionEvent>& table,
                                            const QStringList& deviceNames,
                                            std::span<const int> rowEvent, const QDateTime& time,
                                            int grouping, std::span<const QString> rowReason = {});

// One notification line: date and time, three blanks, the device name, "  -  ", the text.
QString NotificationLine(const QDateTime& time, const QString& deviceName, const QString& text);

// The line of a transition with the reason of a communication error that began after it, in
// brackets ("...  -  Communication error (no answer within the timeout)"); any other line, or
// an empty reason, stays as it is.
QString LineWithReason(const QString& line, int transitionCode, const QString& reason);
