/*
 * Mails the scheduled reports and runs that mailing on a timer. ReportMailer::SendDue reads the
 * schedule and mail settings from the INI file and asks the database which reports are due. For
 * each one it loads the figures and attaches a CSV, plus a PDF when the PdfMaker returns one. It
 * sends one mail per report and marks the report sent only when that mail went out.
 * ReportScheduler calls SendDue on its own worker thread, one run at a time. It hands the result
 * lines back to the object's thread, where they are logged.
 */
#include "notify/ReportMail.h"

#include <memory>

#include "common/IniFile.h"
#include "notify/MailAttachment.h"
#include "notify/NotificationSettings.h"
#include "reports/ReportCsv.h"
#include "reports/ReportSchedule.h"
#include "storage/Database.h"

namespace {

using namespace reports::report;

QString Title(const DueReport& d) {
  return QStringLiteral("Climora %1 report %2 to %3")
      .arg(EveryText(d.every), d.period.from.toString(QStringLiteral("yyyy-MM-dd")),
           d.period.to.toString(QStringLiteral("yyyy-MM-dd")));
}

// One line of figures per device for the mail's text.
QStringList Lines(const Report& r, const QString& title) {
  QStringList lines{title, QString()};
  for (const DeviceSummary& d : r.devices) {
    QString line = d.name + QStringLiteral(": ");
    if (d.readings)
      line += QStringLiteral("min %1, max %2, mean %3")
                  .arg(NumberText(d.min), NumberText(d.max), NumberText(d.mean));
    else
      line += QStringLiteral("no readings");
    if (d.mkt) line += QStringLiteral(", MKT %1").arg(NumberText(*d.mkt));
    line += QStringLiteral(" %1; %2 min in alarm, %3 excursions; %4 % of the readings")
                .arg(d.units, MinutesText(d.alarmMs))
                .arg(d.excursions.size())
                .arg(PercentText(d.completeness));
    lines << line;
  }
  return lines;
}

}  // namespace

ReportMailer::ReportMailer(QString dbPath, QString iniPath, PdfMaker pdf)
    : dbPath_(std::move(dbPath)), iniPath_(std::move(iniPath)), pdf_(std::move(pdf)) {}

QStringList ReportMailer::SendDue(const QDateTime& now, bool* failed) {
  // The flag only ever goes from false to true below, so a caller sees whether any step of this
  // run failed.
  if (failed) *failed = false;
  IniFile ini(iniPath_);
  const ReportSchedule schedule = ReportSchedule::Read(ini);
  // With no recipients in any of the three lists, nothing is due and the database is not even
  // opened.
  if (schedule.daily.isEmpty() && schedule.weekly.isEmpty() && schedule.monthly.isEmpty())
    return {};
  std::unique_ptr<storage::Connection> db;
  std::vector<DueReport> due;
  // One connection serves the whole run. If opening it or finding the due reports throws, the run
  // ends with a single line and failed set.
  try {
    db = std::make_unique<storage::Connection>(QStringLiteral("ReportMailer"), dbPath_);
    due = DueReports(schedule, *db, now);
  } catch (const storage::DbError& e) {
    if (failed) *failed = true;
    return {QStringLiteral("the reports cannot be read: ") + e.message()};
  }
  if (due.empty()) return {};
  NotificationSettingsFile file(ini);
  const NotificationSettings settings = file.Read();
  // The save interval defaults to 30 when the key is absent; it goes to both the report loader and
  // the PDF request.
  const int interval = ini.ReadInt(QStringLiteral("PC"), QStringLiteral("SAVE_INTERVAL"), 30);
  QStringList out;
  for (const DueReport& d : due) {
    const QString title = Title(d);
    QString error;
    // Each report is tried on its own, so an error in one adds its line and the loop goes on with
    // the next.
    try {
      const Report r = LoadReport(*db, d.period.from, d.period.to, schedule.devices, interval);
      const QString base = QStringLiteral("climora-%1-%2")
                               .arg(EveryText(d.every), d.period.from.toString("yyyy-MM-dd"));
      std::vector<MailAttachment> files{{base + ".csv", "text/csv; charset=utf-8", ReportCsv(r)}};
      const ReportRequest asked{dbPath_,  d.period.from, d.period.to, schedule.devices,
                                interval, title,         {}};
      // A PdfMaker that is unset, or one that returns an empty array, leaves the mail with only
      // the CSV.
      const QByteArray pdf = pdf_ ? pdf_(r, asked) : QByteArray();
      if (!pdf.isEmpty()) files.push_back({base + ".pdf", "application/pdf", pdf});
      MailAccount account;
      account.mail = settings.mail;
      // The recipients of this schedule entry replace the list from the notification settings.
      account.mail.recipients = d.recipients;
      account.caFile = settings.caFile;
      error = sender_.SendMessages(
          account, {ComposeWithAttachments(account, title, Lines(r, title), files, now)});
      // The report is recorded as sent only after a successful send; a failed send or a DbError
      // leaves it unmarked.
      if (error.isEmpty()) MarkSent(*db, d.every, d.period.from.date());
    } catch (const storage::DbError& e) {
      error = e.message();
    }
    if (error.isEmpty()) {
      out << QStringLiteral("%1 sent to %2").arg(title, d.recipients);
    } else {
      if (failed) *failed = true;
      out << QStringLiteral("%1 could not be sent: %2").arg(title, error);
    }
  }
  return out;
}

ReportScheduler::ReportScheduler(QString dbPath, QString iniPath, ReportMailer::PdfMaker pdf,
                                 std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent),
      mailer_(std::move(dbPath), std::move(iniPath), std::move(pdf)),
      log_(std::move(log)) {
  // Ten minutes between runs; the single shot below gives a first run one minute after
  // construction.
  timer_.setInterval(10 * 60 * 1000);
  connect(&timer_, &QTimer::timeout, this, &ReportScheduler::Tick);
  timer_.start();
  QTimer::singleShot(60 * 1000, this, &ReportScheduler::Tick);  // after the start has settled
}

ReportScheduler::~ReportScheduler() {
  // Aborting first makes a send that is blocking the worker return, so the join does not wait for
  // it.
  mailer_.Abort();
  if (worker_.joinable()) worker_.join();
}

void ReportScheduler::Tick() {
  // busy_ stays true from here until the posted lambda clears it, so a tick during a run is
  // skipped.
  if (busy_.load()) return;
  // The previous worker has posted its result and is at most finishing; joining it lets worker_ be
  // reassigned.
  if (worker_.joinable()) worker_.join();
  busy_ = true;
  // The time is taken when the tick fires and passed by value to the worker.
  worker_ = std::thread([this, now = QDateTime::currentDateTime()] {
    bool failed = false;
    const QStringList lines = mailer_.SendDue(now, &failed);
    // With this object as the context, the lambda runs on this object's thread, so busy_, failing_
    // and log_ are used only there after the worker posts.
    QMetaObject::invokeMethod(this, [this, lines, failed] {
      busy_ = false;
      // A failure is told once; the lines of a run after it tell the recovery.
      if (!(failed && failing_) && log_)
        for (const QString& l : lines) log_(QStringLiteral("reports: ") + l);
      // Example: run 1 fails and its lines are logged; run 2 fails and is silent; run 3 succeeds,
      // is logged and clears the flag.
      failing_ = failed;
    });
  });
}
