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

void BeginTransition(DeviceAlarmState& s, Transition& tr, int code, int state, const char* text,
                     Texts& x) {
  s.event = code;
  tr.code = code;
  s.state = state;
  x.line += QLatin1String(text);
  tr.pending = true;
}

// The three error readings; false when the reading is a measurement.
bool JudgeError(DeviceAlarmState& s, Transition& tr, int error, Texts& x) {
  for (const ErrorKind& e : kErrors) {
    if (error != e.code) continue;
    s.event = e.continues;
    if (s.state != e.state) {
      BeginTransition(s, tr, e.code, e.state, e.eventText, x);
      x.redirect += QLatin1String("$C3") + x.label + QLatin1String(e.shortText);
    }
    return true;
  }
  return false;
}

void JudgeValue(DeviceAlarmState& s, Transition& tr, int64_t f, const AlarmLimits& l, Texts& x) {
  int& state = s.state;
  int& event = s.event;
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
        BeginTransition(s, tr, 3, 1, "Alarm -> Low limit exceeded", x);
        tr.alarm = 1;
      }
    }
  } else if (f > l.high) {
    if (f >= l.high + l.hyst) {
      event = 2;
      if (state != 2) {
        BeginTransition(s, tr, 4, 2, "Alarm -> High limit exceeded", x);
        tr.alarm = 1;
      }
    }
  } else if (l.low + l.hyst <= f && f <= l.high - l.hyst) {
    event = 0;
    if (state == 1) BeginTransition(s, tr, 5, 0, "Return from alarm low -> OK", x);
    if (state == 2) BeginTransition(s, tr, 6, 0, "Return from alarm high -> OK", x);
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

// A limit typed under any locale: the locale's own form first, then "." or "," as the decimal
// separator (never a group separator).
static bool ParseLimit(const QString& text, double& out) {
  QLocale loc;
  loc.setNumberOptions(QLocale::RejectGroupSeparator);
  if (ParseNumber(loc, text, out)) return true;
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  QString t = text;
  if (t.count(',') + t.count('.') > 1) return false;
  t.replace(',', '.');
  return ParseNumber(c, t, out);
}

bool ParseAlarmLimits(const DeviceRecord& rec, AlarmLimits& out) {
  double high = 0, low = 0, hyst = 0;
  if (!ParseLimit(rec[kAlarmHigh], high) || !ParseLimit(rec[kAlarmLow], low) ||
      !ParseLimit(rec[kHysteresis], hyst))
    return false;
  // Kept far inside the 64-bit range so that low - hyst and high + hyst cannot overflow.
  auto bounded = [](double v) { return Thousandths(std::clamp(v, -1e15, 1e15)); };
  out = {bounded(high), bounded(low), bounded(hyst)};
  return true;
}

EvaluationResult EvaluateReading(DeviceAlarmState& s, const DeviceRecord& rec, const Reading& r,
                                 const QDateTime& t) {
  EvaluationResult res;
  AlarmLimits limits;
  res.limitsUnreadable = !ParseAlarmLimits(rec, limits);
  const double v = r.error != 0 ? double(r.error) : r.value;
  Texts x;
  res.timeText = DateTimeText(t);
  res.statusText = r.statusText;
  x.line = res.timeText + QLatin1String("   ") + rec.name() + QLatin1String("  -  ");
  x.redirect = QStringLiteral("$P0");
  x.label = rec[kRedirectFormat] + ' ';
  x.shown = FormatValue(v, rec[kDisplayingFormat]) + ' ' + rec[kUnits];

  Transition& tr = res.transition;
  s.value = v;
  tr.value = v;
  if (!JudgeError(s, tr, r.error, x)) {
    if (!res.limitsUnreadable) {
      JudgeValue(s, tr, Thousandths(v), limits, x);
    } else {
      if (s.state > 2) s.state = s.event = 0;  // an error has ended; no alarm can be judged
      x.redirect += QLatin1String("$C2") + x.label + x.shown;
      res.statusText = kLimitsUnreadableText;
    }
  }
  res.pending = tr.pending;
  res.notificationLine = x.line;
  res.redirectText = x.redirect;
  return res;
}
