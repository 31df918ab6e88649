#include "reports/StoredTime.h"

namespace reports {

namespace {

// Reads n digits at s[pos]; -1 when one is not a digit.
int Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

bool ParseStoredTime(std::string_view s, StoredTime& out) {
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != ' ' && s[10] != 'T') ||
      s[13] != ':' || s[16] != ':')
    return false;
  const int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
  const int h = Digits(s, 11, 2), mi = Digits(s, 14, 2), sec = Digits(s, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return false;
  int ms = 0;
  if (s.size() > 19) {
    const size_t n = s.size() - 20;
    if (s[19] != '.' || n < 1 || n > 3) return false;
    ms = Digits(s, 20, n);
    if (ms < 0) return false;
    for (size_t i = n; i < 3; ++i) ms *= 10;
  }
  const QDate date(y, mo, d);
  if (!date.isValid() || !QTime::isValid(h, mi, sec, ms)) return false;
  out.julianDay = int32_t(date.toJulianDay());
  out.msOfDay = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
  return true;
}

qint64 LocalMsecs::operator()(const StoredTime& t) {
  const int hour = t.msOfDay / 3600000;
  const int64_t key = int64_t(t.julianDay) * 24 + hour;
  if (key != key_) {
    key_ = key;
    const QDate date = t.Date();
    hourStart_ = QDateTime(date, QTime(hour, 0)).toMSecsSinceEpoch();
    // An hour that does not run evenly from its start (a zone change, or an hour that happens
    // twice) is looked up point by point.
    const QDateTime lastTime = QDateTime(date, QTime(hour, 59, 59, 999));
    const qint64 half = QDateTime(date, QTime(hour, 30)).toMSecsSinceEpoch();
    const qint64 last = lastTime.toMSecsSinceEpoch();
    // An hour in the spring gap has no valid start: every point of it moves by the same hour,
    // so it would look even.
    exact_ = QDateTime(date, QTime(hour, 0)).isValid() && lastTime.isValid() &&
             half - hourStart_ == 1800000 && last - hourStart_ == 3599999 &&
             !storage::InFirstRun(lastTime) && !storage::InSecondRun(lastTime);
  }
  if (!exact_) return t.Local().toMSecsSinceEpoch();
  return hourStart_ + t.msOfDay % 3600000;
}

}  // namespace reports
