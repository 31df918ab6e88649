// Scheduled reports by mail against the local SMTP test server (TLS, login): the due daily and
// weekly reports of the hand-worked night (report_NightDb.h) go out once, with the CSV and the
// PDF attached; a failure leaves them due. The service's mailer attaches the PDF of the helper
// program climora-report-pdf where it finds one, and the CSV alone where it does not.
#include <gtest/gtest.h>
#include <QBuffer>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include "SmtpTestServer.h"
#include "common/IniFile.h"
#include "desktop/reports/ReportPdf.h"
#include "notify/NotificationSettings.h"
#include "notify/ReportMail.h"
#include "report_NightDb.h"
#include "reports/ReportSchedule.h"
#include "service/ReportPdfRunner.h"

namespace {

// Writes the report PDF into a buffer in memory. WriteReportPdf returns an error text, so an empty
// text means the buffer holds the file, and any error yields an empty array.
QByteArray Pdf(const reports::report::Report& r, const reports::report::ReportRequest& asked) {
  QBuffer b;
  b.open(QIODevice::WriteOnly);
  return reportpdf::WriteReportPdf(r, asked.title, &b).isEmpty() ? b.data() : QByteArray();
}

// Adds a local SMTP server with TLS certificates made for the test to the night database. monday
// is the run time used for the due reports.
struct ReportMail : ReportNight {
  TestCertificates certs;
  SmtpTestServer server;
  QDateTime monday = QDateTime(QDate(2024, 10, 28), QTime(8, 0));

  void SetUp() override {
    ReportNight::SetUp();
    ASSERT_TRUE(certs.error.isEmpty()) << certs.error.toStdString();
    QString err;
    ASSERT_TRUE(server.Start(certs.certFile, certs.keyFile, &err)) << err.toStdString();
    IniFile ini(t.ctx.iniPath);
    NotificationSettings s;
    s.mail = {QStringLiteral("127.0.0.1:%1").arg(server.port()), "logger@example.com", "secret",
              "ops@example.org"};
    // The mail settings point at the test server's port with a login. The mailer reads the INI
    // file, so everything is written and flushed before any mailer is built.
    NotificationSettingsFile(ini).Write(s);
    // Trusting the test authority lets the TLS handshake succeed. The failure test clears this
    // setting.
    ini.WriteString("MS", "CA_FILE", certs.caFile);
    // A save every 600 s means a day of 25 hours expects 150 readings.
    ini.WriteInt("PC", "SAVE_INTERVAL", 600);
    reports::report::ReportSchedule rs;
    rs.daily = "boss@example.org";
    rs.weekly = "qa@example.org, audit@example.org";
    // Only the fridge device is scheduled, so Store RH stays out of every attachment.
    rs.devices = {a};
    rs.Write(ini);
    ini.Flush();
  }
};

TEST_F(ReportMail, DueReportsGoOutOnceWithCsvAndPdf) {
  ReportMailer mailer(t.path, t.ctx.iniPath, Pdf);
  // Starts true so the test sees SendDue clear it.
  bool failed = true;
  const QStringList lines = mailer.SendDue(monday, &failed);
  EXPECT_FALSE(failed);
  // One line per due report: the daily first, then the weekly.
  ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0], "Climora daily report 2024-10-27 to 2024-10-28 sent to boss@example.org");
  ASSERT_TRUE(server.WaitFor("message", 2));
  const QList<QJsonObject> mails = server.Events("message");
  EXPECT_EQ(mails[0].value("subject").toString(), "Climora daily report 2024-10-27 to 2024-10-28");
  EXPECT_EQ(mails[0].value("rcpt").toVariant().toStringList(), QStringList{"boss@example.org"});
  EXPECT_EQ(mails[1].value("rcpt").toVariant().toStringList(),
            QStringList({"qa@example.org", "audit@example.org"}));
  EXPECT_EQ(mails[1].value("subject").toString(), "Climora weekly report 2024-10-21 to 2024-10-28");
  // A day of 25 hours: 150 saves expected; the night's 37 readings and the one at 07:00 CET.
  EXPECT_TRUE(mails[0].value("body").toString().contains(
      "Fridge A: min 13.50, max 50.00, mean 22.61, MKT 26.01 °C; 1143.0 min in alarm, 3 "
      "excursions; 25.3 % of the readings"))
      << mails[0].value("body").toString().toStdString();
  // Attachments come as the CSV and then the PDF, each base64-encoded in the event.
  const QJsonArray files = mails[0].value("attachments").toArray();
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(files[0].toObject().value("filename").toString(), "climora-daily-2024-10-27.csv");
  const QByteArray csv =
      QByteArray::fromBase64(files[0].toObject().value("data").toString().toLatin1());
  // 38 readings of 150 expected, and 38 / 150 is the 25.3 % the mail body gives.
  EXPECT_TRUE(
      csv.contains("\r\nFridge A,°C,2024-10-27 00:00:00 CEST,2024-10-28 00:00:00 CET,38,150,"))
      << csv.toStdString();
  EXPECT_FALSE(csv.contains("Store RH"));
  EXPECT_EQ(files[1].toObject().value("type").toString(), "application/pdf");
  EXPECT_TRUE(QByteArray::fromBase64(files[1].toObject().value("data").toString().toLatin1())
                  .startsWith("%PDF"));

  // Sent: not again the same day nor the same week; the next day's is due the day after.
  EXPECT_TRUE(mailer.SendDue(monday.addSecs(3600)).isEmpty());
  // The sent marks hold the start date of each period. An hour later, neither report is due.
  EXPECT_EQ(reports::report::LastSent(*t.db, reports::report::Every::kDay), QDate(2024, 10, 27));
  EXPECT_EQ(reports::report::LastSent(*t.db, reports::report::Every::kWeek), QDate(2024, 10, 21));
  // A day later only the daily report is due again, since the week is still the same.
  EXPECT_EQ(mailer.SendDue(monday.addDays(1)).size(), 1);
}

TEST_F(ReportMail, AFailedMailStaysDue) {
  IniFile ini(t.ctx.iniPath);
  ini.WriteString("MS", "CA_FILE", QString());  // the test authority is no longer trusted
  ini.Flush();
  ReportMailer mailer(t.path, t.ctx.iniPath);
  bool failed = false;
  QStringList lines = mailer.SendDue(monday, &failed);
  EXPECT_TRUE(failed);
  // Both reports still give one line each, now carrying the error.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(
      lines[0].startsWith("Climora daily report 2024-10-27 to 2024-10-28 could not be sent: "))
      << lines[0].toStdString();
  EXPECT_TRUE(server.Events("message").isEmpty());
  // Nothing is marked as sent, so once the authority is trusted again the next call sends the same
  // reports.
  EXPECT_FALSE(reports::report::LastSent(*t.db, reports::report::Every::kDay).isValid());
  ini.WriteString("MS", "CA_FILE", certs.caFile);
  ini.Flush();
  lines = mailer.SendDue(monday, &failed);
  EXPECT_FALSE(failed) << lines.join('\n').toStdString();
  EXPECT_TRUE(server.WaitFor("message", 2));
}

TEST_F(ReportMail, TheServiceAttachesTheHelpersPdfWhereItIsInstalled) {
  QTemporaryDir empty;
  // The helper's build folder yields both CSV and PDF. An empty folder has no helper, so only the
  // CSV is attached, and nothing is logged either way.
  const struct {
    QString programDir;
    int files;
  } cases[] = {{QStringLiteral(CLIMORA_PDF_HELPER_DIR), 2}, {empty.path(), 1}};
  int sent = 0;
  for (const auto& c : cases) {
    // Deleting the sent marks makes both reports due again for the second case.
    if (sent > 0) t.db->Exec("delete from report_sent;");  // due again
    QStringList log;
    ReportMailer mailer(
        t.path, t.ctx.iniPath,
        reportpdf::HelperPdfMaker(
            c.programDir, t.ctx.iniPath, [&](const QString& l) { log << l; }, nullptr));
    EXPECT_EQ(mailer.SendDue(monday).size(), 2);
    sent += 2;
    ASSERT_TRUE(server.WaitFor("message", sent));
    // Server events pile up across the cases, so index sent − 1 is the newest message, the weekly
    // report.
    const QJsonArray files = server.Events("message")[sent - 1].value("attachments").toArray();
    ASSERT_EQ(files.size(), c.files) << c.programDir.toStdString();
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    if (c.files < 2) continue;
    const QByteArray pdf =
        QByteArray::fromBase64(files[1].toObject().value("data").toString().toLatin1());
    QTemporaryDir out;
    QFile f(out.filePath("weekly.pdf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pdf);
    f.close();
    QProcess text;
    text.start("pdftotext", {f.fileName(), "-"});
    ASSERT_TRUE(text.waitForFinished(20000));
    // simplified() joins words that pdftotext splits across lines, so the title matches as one
    // string.
    const QString words = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    EXPECT_TRUE(words.contains("Climora weekly report 2024-10-21 to 2024-10-28"))
        << words.toStdString();
    EXPECT_FALSE(words.contains("Store RH")) << "only the scheduled devices";
  }
}

}  // namespace
