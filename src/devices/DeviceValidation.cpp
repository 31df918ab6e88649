/*
 * Runs a fixed sequence of field checks over one device record through a Checker. Once a field is
 * refused, every later check returns at once, so the result names only the first problem: its
 * field and a message built from its label, requirement and current text.
 */
#include "devices/DeviceValidation.h"

#include <QStringList>
#include <cmath>

namespace {

// Limits and hysteresis are evaluated in thousandths held in 32-bit integers.
constexpr double kLimitRange = 1000000.0;

// Numbers are read as alarm evaluation reads them: surrounding blanks allowed, no digit groups.
QLocale Strict(QLocale locale) {
  // RejectGroupSeparator makes a text such as "1,000" fail in a locale that groups with commas,
  // instead of reading as 1000.
  locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
  return locale;
}

QString Describe(const QString& label, const QString& requirement, const QString& text) {
  if (text.isEmpty()) return QStringLiteral("%1 must be %2; it is empty.").arg(label, requirement);
  return QStringLiteral("%1 must be %2, not \"%3\".").arg(label, requirement, text);
}

class Checker {
 public:
  Checker(const DeviceRecord& r, const QLocale& locale) : r_(r), locale_(Strict(locale)) {}

  void Whole(int field, const char* label, long long lo, long long hi) {
    if (!problem_.ok()) return;
    bool ok = false;
    // Parsed in base 10 after trimming; for example Register "70000" parses but lies outside
    // 0..65535 and is refused.
    const long long v = r_[field].trimmed().toLongLong(&ok, 10);
    if (ok && v >= lo && v <= hi) return;
    Refuse(field, label, QStringLiteral("a whole number from %1 to %2").arg(lo).arg(hi));
  }

  void Limit(int field, const char* label) {
    if (!problem_.ok()) return;
    bool ok = false;
    const double v = locale_.toDouble(r_[field].trimmed(), &ok);
    if (ok && InRange(v, -kLimitRange)) return;
    Refuse(field, label,
           QStringLiteral("a number from %1 to %2 written with the decimal separator \"%3\"")
               .arg(-kLimitRange, 0, 'f', 0)
               .arg(kLimitRange, 0, 'f', 0)
               .arg(locale_.decimalPoint()));
  }

  void Hysteresis(int field, const char* label) {
    if (!problem_.ok()) return;
    bool ok = false;
    QString text = r_[field];
    // A comma becomes a point and the C locale reads the text, so "0,5" and "0.5" both give 0.5 in
    // any locale.
    const double v = Strict(QLocale::c()).toDouble(text.replace(',', '.').trimmed(), &ok);
    if (ok && InRange(v, 0.0)) return;
    Refuse(field, label, QStringLiteral("a number from 0 to %1").arg(kLimitRange, 0, 'f', 0));
  }

  void OneOf(int field, const char* label, const QStringList& allowed) {
    // The comparison is exact: case and surrounding blanks must match one of the allowed texts.
    if (!problem_.ok() || allowed.contains(r_[field])) return;
    Refuse(field, label,
           QStringLiteral("one of \"%1\"").arg(allowed.join(QStringLiteral("\", \""))));
  }

  RecordProblem Result() const { return problem_; }

 private:
  // Non-finite values are refused, as are those outside lo..1000000.
  static bool InRange(double v, double lo) {
    return std::isfinite(v) && v >= lo && v <= kLimitRange;
  }

  void Refuse(int field, const char* label, const QString& requirement) {
    problem_.field = field;
    problem_.message = Describe(QString::fromUtf8(label), requirement, r_[field]);
  }

  const DeviceRecord& r_;
  const QLocale locale_;
  RecordProblem problem_;
};

}  // namespace

RecordProblem ValidateDeviceRecord(const DeviceRecord& r, const QLocale& locale) {
  Checker c(r, locale);
  c.OneOf(kProtocol, "Protocol",
          {QStringLiteral("Modbus RTU"), QStringLiteral("Modbus TCP"), QStringLiteral("YDN RTU"),
           QStringLiteral("YDN TCP")});
  c.Whole(kRegister, "Register", 0, 65535);
  c.Limit(kAlarmHigh, "Alarm high value");
  c.Limit(kAlarmLow, "Alarm low value");
  c.Hysteresis(kHysteresis, "Hysteresis");
  // Any interface other than "RS485" is checked as a network device.
  if (r[kInterface] == QLatin1String("RS485")) {
    c.Whole(kBaudRate, "Baud rate", 1, 4000000);
    c.Whole(kDataSize, "Data bits", 5, 8);
  } else {
    c.Whole(kTcpPort, "TCP port", 1, 65535);
  }
  c.Whole(kUnitId, "Slave/Unit ID", 0, 255);
  // An empty redirect address skips the port check, whatever the port holds.
  if (!r[kRedirectIp].isEmpty()) c.Whole(kRedirectPort, "Redirect TCP port", 1, 65535);
  return c.Result();
}
