#include "notify/Conditions.h"

#include "acquisition/Evaluation.h"
#include "notify/NotificationSettings.h"
#include "storage/Database.h"
#include "storage/Sqlcommands.h"

namespace {

constexpr int kNoKind = -1;
constexpr int kCommunicationErrorBegan = -100;

struct CodeMeaning {
  int code;
  int kind;  // the alarm kind the code meets, or kNoKind
  bool fresh;
  const char* text;
};

// Continuing errors (-102, -103, -105) and unknown codes meet no kind: an error kind is met only
// in the pass in which the error starts, and "alarm stop" needs a value within the limits.
constexpr CodeMeaning kMeanings[] = {
    {0, 0, false, "Value OK"},
    {1, 1, false, "Value below the lower limit"},
    {2, 2, false, "Value above the upper limit"},
    {3, 1, true, "Alarm -> Low limit exceeded"},
    {4, 2, true, "Alarm -> High limit exceeded"},
    {5, 0, true, "Return from alarm low -> OK"},
    {6, 0, true, "Return from alarm high -> OK"},
    {-100, 3, true, "Communication error"},
    {-101, 4, true, "Sensor error"},
    {-104, kNoKind, true, "Sensor communication error"},
};

const CodeMeaning* Meaning(int code) {
  for (const CodeMeaning& m : kMeanings)
    if (m.code == code) return &m;
  return nullptr;
}

// Finds name among the device rows from index `from` on; -1 when absent.
int FindDevice(const QStringList& names, const QString& name, int from) {
  for (int i = from; i < names.size(); ++i)
    if (names[i] == name) return i;
  return -1;
}

}  // namespace

QString EventText(int code) {
  const CodeMeaning* m = Meaning(code);
  return m ? QString::fromLatin1(m->text) : QString();
}

QString NotificationLine(const QDateTime& time, const QString& deviceName, const QString& text) {
  return DateTimeText(time) + QStringLiteral("   ") + deviceName + QStringLiteral("  -  ") + text;
}

QString LineWithReason(const QString& line, int transitionCode, const QString& reason) {
  if (transitionCode != kCommunicationErrorBegan || reason.isEmpty()) return line;
  return line + QStringLiteral(" (") + reason + QLatin1Char(')');
}

int LoadConditionEventTable(storage::Connection& db, QRecursiveMutex& deviceListLock,
                            std::vector<ConditionEvent>& table) {
  table.clear();
  if (!deviceListLock.tryLock()) return 0;
  try {
    storage::Statement q(db, Sqlcommands::N13);
    while (q.Next()) table.push_back({q.Int(0), q.Text(3), int(q.Int(2))});
  } catch (const storage::DbError&) {
    // what was read stays; the evaluation goes on with it
  }
  deviceListLock.unlock();
  return int(table.size());
}

QString MatchConditionEvent(const ConditionEvent& event, int code, bool& met, bool& fresh) {
  const CodeMeaning* m = Meaning(code);
  if (!m || m->kind != event.alarm) {
    met = false;
    return {};
  }
  if (m->fresh) fresh = true;
  return QString::fromLatin1(m->text);
}

std::vector<QStringList> EvaluateConditions(const std::vector<ConditionEvent>& table,
                                            const QStringList& deviceNames,
                                            std::span<const int> rowEvent, const QDateTime& time,
                                            int grouping, std::span<const QString> rowReason) {
  std::vector<QStringList> mails;
  QStringList allInOne;
  size_t i = 0;
  while (i < table.size()) {
    const long long id = table[i].conditionId;
    bool met = true;
    bool fresh = false;
    QStringList collected;
    int search = 0;  // index into deviceNames: the events come in device-list order
    for (; i < table.size() && table[i].conditionId == id; ++i) {
      const int d = FindDevice(deviceNames, table[i].deviceName, search);
      if (d < 0) {
        met = false;  // a device that is not in the list cannot meet its event
        continue;
      }
      const int row = d + 1;
      const int code = row < int(rowEvent.size()) ? rowEvent[size_t(row)] : 0;
      bool eventMet = true;
      const QString text = MatchConditionEvent(table[i], code, eventMet, fresh);
      const QString reason = row < int(rowReason.size()) ? rowReason[size_t(row)] : QString();
      if (eventMet)
        collected.append(
            LineWithReason(NotificationLine(time, deviceNames[d], text), code, reason));
      met = met && eventMet;
      search = d + 1;
    }
    if (!(met && fresh)) continue;
    if (grouping == kEmailPerCondition) {
      mails.push_back(collected);
    } else if (grouping == kEmailPerEvent) {
      for (const QString& line : collected) mails.push_back({line});
    } else {
      allInOne.append(collected);
    }
  }
  if (!allInOne.isEmpty()) mails.push_back(allInOne);
  return mails;
}
