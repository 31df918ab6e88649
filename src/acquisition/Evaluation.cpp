#include "acquisition/Evaluation.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace {

struct ErrorKind {
  int code;       // the reading's g and the event that begins the error
  int state;      // alarm state while it lasts
  int continues;  // event code while it continues
  const char* eventText;
  const char* shortText;
};

constexpr ErrorKind kErrors[] = {
    {-100, 3, -102, "Communication error", "C error"},
    {-101, 4, -103, "Sensor error", "S error"},
    {-104, 5, -105, "Sensor communication error", "S error"},
};

bool ParseNumber(const QLocale& locale, const QString& text, double& out) {
  bool ok = false;
  const double v = locale.toDouble(text.trimmed(), &ok);
  if (ok && std::isfinite(v)) out = v;
  return ok && std::isfinite(v);
}

bool IsNegativeZeroText(const QString& s) {
  if (!s.startsWith('-')) return false;
  for (int i = 1; i < s.size(); ++i)
    if (s[i].isDigit() && s[i] != '0') return false;
  return true;
}

// What one evaluation builds up besides the tables.
struct Texts {
  QString line;      // notification line M
  QString redirect;  // redirect text R
  QString label;     // redirect label L
  QString shown;     // the value as displayed, with its units
};

void BeginTransition(LiveTables& live, int row, int code, int state, const char* text, Texts& x) {
  live.rowEvent[size_t(row)] = code;
  live.lastEvent.code = code;
  live.rowStatus[size_t(row)] = state;
  x.line += QLatin1String(text);
  live.lastEvent.pending = true;
}

// The three error readings; false when g is none of them.
bool JudgeError(LiveTables& live, int row, int64_t g, Texts& x) {
  for (const ErrorKind& e : kErrors) {
    if (g != e.code) continue;
    live.rowEvent[size_t(row)] = e.continues;
    if (live.rowStatus[size_t(row)] != e.state) {
      BeginTransition(live, row, e.code, e.state, e.eventText, x);
      x.redirect += QLatin1String("$C3") + x.label + QLatin1String(e.shortText);
    }
    return true;
  }
  return false;
}

void JudgeValue(LiveTables& live, int row, int64_t f, const AlarmLimits& l, Texts& x) {
  int& state = live.rowStatus[size_t(row)];
  int& event = live.rowEvent[size_t(row)];
  const char* mark = f < l.low ? "$C3" : (f > l.high ? "$C1" : "$C2");
  x.redirect += QLatin1String(mark) + x.label + x.shown;
  if (state > 2) {  // leaving an error: judged afresh from normal, without an event
    state = 0;
    event = 0;
  }
  if (f < l.low) {
    if (f <= l.low - l.hyst) {
      event = 1;
      if (state != 1) {
        BeginTransition(live, row, 3, 1, "Alarm -> Low limit exceeded", x);
        live.lastEvent.alarm = 1;
      }
    }
  } else if (f > l.high) {
    if (f >= l.high + l.hyst) {
      event = 2;
      if (state != 2) {
        BeginTransition(live, row, 4, 2, "Alarm -> High limit exceeded", x);
        live.lastEvent.alarm = 1;
      }
    }
  } else if (l.low + l.hyst <= f && f <= l.high - l.hyst) {
    event = 0;
    if (state == 1) BeginTransition(live, row, 5, 0, "Return from alarm low -> OK", x);
    if (state == 2) BeginTransition(live, row, 6, 0, "Return from alarm high -> OK", x);
    state = 0;
  }
}

}  // namespace

// The locale's long time format without its time-zone part: readings are local times.
static QString LongTimeFormat(const QLocale& loc) {
  QString f = loc.timeFormat(QLocale::LongFormat);
  f.remove(QLatin1Char('t'));
  return f.trimmed();
}

QString DateTimeText(const QDateTime& t) {
  QLocale loc;
  QString d = loc.toString(t.date(), QLocale::ShortFormat);
  if (t.time() == QTime(0, 0, 0)) return d;
  return d + ' ' + loc.toString(t.time(), LongTimeFormat(loc));
}

QString FormatValue(double v, const QString& pattern) {
  const int dot = pattern.indexOf('.');
  const QString whole = dot < 0 ? pattern : pattern.left(dot);
  const QString frac = dot < 0 ? QString() : pattern.mid(dot + 1);
  QLocale loc;
  if (!whole.contains('0') && !whole.contains('#') && !frac.contains('0') && !frac.contains('#'))
    return loc.toString(v, 'g', 15);  // no digit placeholders: the general form
  loc.setNumberOptions(whole.contains(',') ? QLocale::DefaultNumberOptions
                                           : QLocale::OmitGroupSeparator);
  const int required = int(frac.count('0'));
  const int optional = int(frac.count('#'));
  QString s = loc.toString(v, 'f', required + optional);
  for (int i = 0; i < optional && s.endsWith(loc.zeroDigit()); ++i) s.chop(1);
  if (required == 0 && s.endsWith(loc.decimalPoint())) s.chop(loc.decimalPoint().size());
  if (IsNegativeZeroText(s)) s.remove(0, 1);
  return s;
}

bool ParseDisplayedValue(const QString& text, double& out) {
  return ParseNumber(QLocale(), text, out);
}

int64_t Thousandths(double v) {
  const double x = v * 1000.0;
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return INT64_MAX;
  if (x <= -9.2e18) return INT64_MIN;
  return int64_t(std::trunc(x));
}

bool ParseAlarmLimits(const DeviceRecord& rec, AlarmLimits& out) {
  QLocale loc;
  loc.setNumberOptions(QLocale::RejectGroupSeparator);
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  double high = 0, low = 0, hyst = 0;
  QString hystText = rec[kHysteresis];
  hystText.replace(',', '.');
  if (!ParseNumber(loc, rec[kAlarmHigh], high) || !ParseNumber(loc, rec[kAlarmLow], low) ||
      !ParseNumber(c, hystText, hyst))
    return false;
  // Kept far inside the 64-bit range so that low - hyst and high + hyst cannot overflow.
  auto bounded = [](double v) { return Thousandths(std::clamp(v, -1e15, 1e15)); };
  out = {bounded(high), bounded(low), bounded(hyst)};
  return true;
}

EvaluationResult EvaluateReading(LiveTables& live, int row, const DeviceRecord& rec,
                                 const QString& statusText, double v, const QDateTime& t) {
  Q_UNUSED(statusText);  // the window shows it; the judgement rests on the value alone
  EvaluationResult res;
  if (row < 1 || row >= kLiveRows) return res;
  AlarmLimits limits;
  if (!ParseAlarmLimits(rec, limits)) v = kCommError;
  const int64_t f = Thousandths(v);
  const int64_t g = f / 1000;  // truncates toward zero
  Texts x;
  res.timeText = DateTimeText(t);
  x.line = res.timeText + QLatin1String("   ") + rec.name() + QLatin1String("  -  ");
  x.redirect = QStringLiteral("$P0");
  x.label = rec[kRedirectFormat] + ' ';
  x.shown = FormatValue(v, rec[kDisplayingFormat]) + ' ' + rec[kUnits];

  std::lock_guard<std::mutex> lock(live.snapshotLock);
  live.lastEvent.pending = false;
  live.rowValue[size_t(row)] = v;
  live.lastEvent.value = v;
  live.lastEvent.alarm = 0;
  if (!JudgeError(live, row, g, x)) JudgeValue(live, row, f, limits, x);
  res.pending = live.lastEvent.pending;
  res.notificationLine = x.line;
  res.redirectText = x.redirect;
  return res;
}
