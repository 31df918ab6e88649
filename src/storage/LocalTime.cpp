#include "storage/LocalTime.h"

namespace storage {

namespace {

constexpr qint64 kHourMs = 3600000;
// Wider than any clock change: every zone changes its offset at most once in this span.
constexpr qint64 kProbeMs = 6 * kHourMs;

int OffsetAt(qint64 ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
}

// Where a repeated run of wall times lies around an instant: its length, and whether the
// instant is in the first or the second run.
struct Fold {
  qint64 lengthMs = 0;  // 0: the instant's wall time shows once only
  bool second = false;
};

Fold FoldAt(qint64 ms) {
  const int here = OffsetAt(ms);
  const int before = OffsetAt(ms - kProbeMs);
  if (before > here) {
    const qint64 len = qint64(before - here) * 1000;
    if (OffsetAt(ms - len) == before) return {len, true};
  }
  const int after = OffsetAt(ms + kProbeMs);
  if (after < here) {
    const qint64 len = qint64(here - after) * 1000;
    if (OffsetAt(ms + len) == after) return {len, false};
  }
  return {};
}

// First instant in [lo, hi] whose offset differs from the offset at lo.
qint64 ChangeAfter(qint64 lo, qint64 hi) {
  const int start = OffsetAt(lo);
  while (lo < hi) {
    const qint64 mid = lo + (hi - lo) / 2;
    if (OffsetAt(mid) == start)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The first instant whose wall time lies past a wall time in the gap: the end of the gap.
QDateTime AfterGap(const QDate& date, const QTime& time) {
  const qint64 wall = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
  qint64 lo = wall - 15 * kHourMs, hi = wall + 15 * kHourMs;
  while (lo < hi) {
    const qint64 mid = lo + (hi - lo) / 2;
    if (mid + qint64(OffsetAt(mid)) * 1000 > wall)
      hi = mid;
    else
      lo = mid + 1;
  }
  return QDateTime::fromMSecsSinceEpoch(lo);
}

QString WallText(const QDateTime& t, int field) {
  return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.")) +
         QStringLiteral("%1").arg(field, 3, 10, QLatin1Char('0'));
}

}  // namespace

QDateTime CombineLocal(const QDate& date, const QTime& time, Occurrence which) {
  if (!date.isValid() || !time.isValid()) return {};
  const QDateTime t(date, time);
  if (!t.isValid()) return AfterGap(date, time);
  const qint64 ms = t.toMSecsSinceEpoch();
  const Fold f = FoldAt(ms);
  if (f.lengthMs == 0) return t;
  if (f.second && which == Occurrence::kFirst)
    return QDateTime::fromMSecsSinceEpoch(ms - f.lengthMs);
  if (!f.second && which == Occurrence::kSecond)
    return QDateTime::fromMSecsSinceEpoch(ms + f.lengthMs);
  return t;
}

QDateTime ValidLocal(const QDateTime& t) {
  if (t.isValid() || t.timeSpec() != Qt::LocalTime) return t;
  return CombineLocal(t.date(), t.time());
}

bool InSecondRun(const QDateTime& t) {
  const QDateTime v = ValidLocal(t);
  return v.isValid() && FoldAt(v.toMSecsSinceEpoch()).second;
}

bool InFirstRun(const QDateTime& t) {
  const QDateTime v = ValidLocal(t);
  if (!v.isValid()) return false;
  const Fold f = FoldAt(v.toMSecsSinceEpoch());
  return f.lengthMs > 0 && !f.second;
}

QString LocalText(const QDateTime& t) {
  const QDateTime v = ValidLocal(t);
  if (!v.isValid()) return {};
  if (v.timeSpec() != Qt::LocalTime) return WallText(v, v.time().msec());
  const Fold f = FoldAt(v.toMSecsSinceEpoch());
  const int ms = v.time().msec();
  if (f.lengthMs == 0) return WallText(v, ms);
  return WallText(v, (f.second ? 500 : 0) + ms / 2);
}

QDateTime FromLocalText(const QDate& date, const QTime& wallWithField) {
  if (!date.isValid() || !wallWithField.isValid()) return {};
  const int field = wallWithField.msec();
  const QTime wall(wallWithField.hour(), wallWithField.minute(), wallWithField.second());
  const QDateTime first = CombineLocal(date, wall, Occurrence::kFirst);
  const Fold f = FoldAt(first.toMSecsSinceEpoch());
  if (f.lengthMs == 0) return first.addMSecs(field);
  if (field >= 500) return first.addMSecs(f.lengthMs + (field - 500) * 2);
  return first.addMSecs(field * 2);
}

QString CoveringStartText(const QDateTime& start) {
  const QDateTime v = ValidLocal(start).toLocalTime();
  if (!v.isValid()) return {};
  const qint64 ms = v.toMSecsSinceEpoch();
  const Fold f = FoldAt(ms);
  if (f.lengthMs == 0 || f.second) return LocalText(v);
  // The second run starts at the clock change; its texts from the repeated hour's start on
  // lie after the start.
  return LocalText(QDateTime::fromMSecsSinceEpoch(ChangeAfter(ms, ms + f.lengthMs)));
}

QString CoveringEndText(const QDateTime& end) {
  const QDateTime v = ValidLocal(end).toLocalTime();
  if (!v.isValid()) return {};
  const qint64 ms = v.toMSecsSinceEpoch();
  const Fold f = FoldAt(ms);
  if (f.lengthMs == 0 || !f.second) return LocalText(v);
  // Every instant of the first run lies before the end: bound by its last one.
  const qint64 change = ChangeAfter(ms - f.lengthMs, ms);
  return LocalText(QDateTime::fromMSecsSinceEpoch(change - 1));
}

}  // namespace storage
