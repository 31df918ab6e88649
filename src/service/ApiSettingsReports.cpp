// The schedule of reports by mail ([RP]) as a section of ApiSettings: the recipients of the
// daily, weekly and monthly report and the devices they cover (empty: every device).
#include <QJsonArray>
#include <algorithm>
#include <set>

#include "common/IniFile.h"
#include "notify/ConditionStore.h"
#include "notify/MailSender.h"
#include "notify/NotificationSettings.h"
#include "reports/ReportSchedule.h"
#include "service/ApiFields.h"
#include "service/ApiSettings.h"

namespace {

// The order daily, weekly, monthly matches the indexes 0, 1, 2 of RecipientsOf; both loops in
// PutReports rely on it, and the same names serve as the JSON keys and as the field names in
// failures.
const char* const kKinds[] = {"daily", "weekly", "monthly"};

QString& RecipientsOf(reports::report::ReportSchedule& s, int i) {
  return i == 0 ? s.daily : i == 1 ? s.weekly : s.monthly;
}

}  // namespace

QJsonObject ApiSettings::Reports(IniFile& ini) const {
  reports::report::ReportSchedule s = reports::report::ReportSchedule::Read(ini);
  QJsonArray devices;
  for (long long id : s.devices) devices.append(id);
  // Joining the three recipient texts tests them at once: if any one is non-empty, a report is
  // wanted.
  const bool wanted = !(s.daily + s.weekly + s.monthly).isEmpty();
  // A mail host made only of blanks counts as no mail server, so the problem text is set whenever
  // a report is wanted but no host is set.
  const bool mail = !NotificationSettingsFile(ini).Read().mail.host.trimmed().isEmpty();
  return {{"daily", s.daily},
          {"weekly", s.weekly},
          {"monthly", s.monthly},
          {"devices", devices},
          {"problem", wanted && !mail ? QStringLiteral("Reports go out by mail: set the mail "
                                                       "server in the mail settings.")
                                      : QString()}};
}

void ApiSettings::PutReports(IniFile& ini, const QJsonObject& body, BodyFields& f) const {
  reports::report::ReportSchedule s = reports::report::ReportSchedule::Read(ini);
  // The recipient checks below run only once all three fields have been read without a failure.
  for (int i = 0; i < 3; ++i) f.Text(kKinds[i], RecipientsOf(s, i));
  if (f.Failed()) return;
  for (int i = 0; i < 3; ++i) {
    QString& to = RecipientsOf(s, i);
    // The trimmed text is what gets stored; an empty one skips CheckRecipients and leaves that
    // kind with no recipients.
    to = to.trimmed();
    if (!to.isEmpty())
      if (const QString bad = CheckRecipients(to); !bad.isEmpty())
        return f.Fail(QLatin1String(kKinds[i]), bad);
  }
  const QJsonValue list = body.value(QLatin1String("devices"));
  // An absent "devices" keeps the stored list as it is; a present one replaces it entirely, so []
  // means every device.
  if (!list.isUndefined()) {
    if (!list.isArray())
      return f.Fail(QStringLiteral("devices"), QStringLiteral("A list of device ids."));
    ConditionStore store(deps_.dbPath);
    std::set<long long> known;
    for (const SensorItem& d : store.Sensors()) known.insert(d.id);
    s.devices.clear();
    for (const QJsonValue& v : list.toArray()) {
      // A value that is not an integer is looked up as -1 and then goes through the same known-id
      // check as any other id.
      const long long id = v.toInteger(-1);
      if (!known.count(id))
        return f.Fail(QStringLiteral("devices"), QStringLiteral("Ids of the device list."));
      // A repeated id is kept once, in order of first appearance: [3, 1, 3] is stored as [3, 1].
      if (std::find(s.devices.begin(), s.devices.end(), id) == s.devices.end())
        s.devices.push_back(id);
    }
  }
  // Reached only after every check has passed, so any failure leaves the stored schedule
  // untouched.
  s.Write(ini);
}
