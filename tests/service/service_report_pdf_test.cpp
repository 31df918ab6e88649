// The period report as a PDF from the real climorad: it runs the built helper
// climora-report-pdf, the answer is an A4 PDF whose figures (read back with pdftotext) are the
// CSV's, and its temporary file is gone afterwards. A climorad without the helper beside it
// answers 501 and names the package to install; its CSV reports still work.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "service_fixture.h"
#include "sim_process.h"
#include "storage/Database.h"
#include "storage/LocalTime.h"

namespace {

const QString kService = QStringLiteral(CLIMORAD_PATH);
const QString kWeb = QFileInfo(kService).absolutePath() + QStringLiteral("/Web");

using Reply = CurlReply;

// Runs a command-line tool, kills it after 20 s, and returns only its standard output.
QString Tool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  if (!p.waitForFinished(20000)) p.kill();
  p.waitForFinished();
  return QString::fromUtf8(p.readAllStandardOutput());
}

class ReportPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    // The device is never reached (a closed port): the report reads the stored day only.
    folder.Write({SimDevice("Fridge A", 0, FreePort(), 1)},
                 QStringLiteral("[PC]\nPAUSE_INTERVAL=2\nSAVE_INTERVAL=600\nCOMM_TIMEOUT=1\n"
                                "[WS]\nPORT=%1\n")
                     .arg(port)
                     .toLatin1());
    StoreDay();
    QProcess add;
    // The CLI reads the new viewer's password from stdin; closing the write channel gives it end
    // of input so it can finish.
    add.start(kService, {"--data-dir", folder.path(), "user", "add", "vera", "--role", "viewer"});
    add.write("viewer password\n");
    add.closeWriteChannel();
    ASSERT_TRUE(add.waitForFinished(20000));
    ASSERT_EQ(add.exitCode(), 0);
  }
  // 5 March 2024, saved every 10 minutes from 00:00 to 05:50, a high alarm 02:00 to 02:30.
  void StoreDay() {
    storage::Connection db("day", folder.db());
    storage::Statement ins(db,
                           "insert into measured_data ( sensor_id, dt, measured_value, status, "
                           "alarm ) values ( 1, :Pdt, :Pv, :Pst, :Pa );");
    const QDateTime start = storage::CombineLocal(QDate(2024, 3, 5), QTime(0, 0));
    // Each call binds all four named parameters, executes, then resets the statement so it can
    // take the next row.
    auto log = [&](int minutes, double v, int status, int alarm = 0) {
      ins.BindDateTime("Pdt", start.addSecs(minutes * 60)).BindDouble("Pv", v);
      ins.BindInt("Pst", status).BindInt("Pa", alarm).Execute();
      ins.Reset();
    };
    // 36 rows at minutes 0 to 350: minutes 120, 130 and 140 read 32.2, 32.3 and 32.4 with status
    // 2; the rest cycle from 4.00 in steps of 0.25, e.g. minute 60 gives 4.0 + 6 × 0.25 = 5.5 and
    // minute 70 wraps back to 4.0.
    for (int m = 0; m < 360; m += 10) {
      const bool high = m >= 120 && m < 150;
      log(m, high ? 31.0 + m / 100.0 : 4.0 + (m / 10 % 7) * 0.25, high ? 2 : 0);
    }
    // Two extra rows, 01:55 with status 4 and alarm 1 and 02:30 with status 6, lie between the
    // periodic ones; the test still expects 36 readings.
    log(115, 31.5, 4, 1);
    log(150, 6.0, 6);
  }
  void Start(const QString& program) {
    svc = std::make_unique<Program>(
        program, QStringList{"--data-dir", folder.path(), "--web-dir", kWeb}, QString(),
        QStringList{"TMPDIR=" + temp.path(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(svc->WaitForLine("web server on port", 10000)) << svc->Log().toStdString();
    // Logging in fills the cookie jar that every later request sends.
    ASSERT_EQ(Get("/api/v1/login", R"({"user":"vera","password":"viewer password"})").status, 200);
  }
  Reply Get(const QString& path, const QByteArray& login = {}) {
    // -D - writes the headers to stdout before the body for RunCurl; -b and -c read and write the
    // same jar, so the session lasts across calls.
    QStringList args{"-sS",
                     "--max-time",
                     "90",
                     "-D",
                     "-",
                     "-b",
                     jar.filePath("jar"),
                     "-c",
                     jar.filePath("jar"),
                     QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)};
    if (!login.isEmpty())
      args << "-X"
           << "POST"
           << "-H"
           << "Content-Type: application/json"
           << "--data-binary" << login;
    // curl gives up at 90 s, before the 100 s wait ends, so a slow request ends with curl's own
    // error.
    return RunCurl(args, 100000);
  }
  static QString Query(const char* format) {
    // %20 is an encoded space: the range runs from 2024-03-05 00:00 to 06:00, matching the file
    // name checked below.
    return QStringLiteral(
               "/api/v1/reports?from=2024-03-05&to=2024-03-05%2006:00:00&devices=1"
               "&format=") +
           format;
  }

  DataFolder folder;
  QTemporaryDir temp, jar;
  int port = 0;
  std::unique_ptr<Program> svc;
};

TEST_F(ReportPdf, AnA4PdfWithTheFiguresOfTheCsv) {
  Start(kService);
  const Reply csv = Get(Query("csv"));
  ASSERT_EQ(csv.status, 200) << csv.body.toStdString();
  const QList<QByteArray> lines = csv.body.split('\n');
  ASSERT_GE(lines.size(), 2);
  const QList<QByteArray> names = lines[0].trimmed().split(','),
                          row = lines[1].trimmed().split(',');
  ASSERT_EQ(names.size(), row.size()) << csv.body.toStdString();
  // A column that is not found gives index -1, and value(-1) gives an empty cell, so a missing
  // column shows as an empty string.
  auto cell = [&](const char* name) { return QString::fromUtf8(row.value(names.indexOf(name))); };

  const Reply pdf = Get(Query("pdf"));
  ASSERT_EQ(pdf.status, 200) << pdf.body.toStdString() << svc->Log().toStdString();
  EXPECT_TRUE(pdf.headers.contains("Content-Type: application/pdf")) << pdf.headers.toStdString();
  EXPECT_TRUE(pdf.headers.contains("filename=\"climora-report-20240305-0000-20240305-0600.pdf\""))
      << pdf.headers.toStdString();
  const QString file = temp.filePath("got.pdf");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(pdf.body);
  f.close();
  const QString info = Tool("pdfinfo", {file});
  // A4 is 595.28 by 841.89 points; the pattern accepts 841 or 842 with any fraction, as pdfinfo
  // may round.
  EXPECT_TRUE(
      info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? "
                                       "pts \\(A4\\)")))
      << info.toStdString();
  // simplified collapses the layout's runs of spaces and line breaks, so phrases match as
  // single-spaced text.
  const QString text = Tool("pdftotext", {"-layout", file, "-"}).simplified();
  const QString u = QStringLiteral(" °C");
  EXPECT_EQ(cell("readings"), "36");
  for (const QString& want :
       {"Minimum " + cell("min") + u, "Maximum " + cell("max") + u, "Mean " + cell("mean") + u,
        "Mean kinetic temperature " + cell("mkt") + u,
        "Time in alarm " + cell("time_in_alarm_min") + " min",
        cell("readings") + " of " + cell("expected") + " expected (" +
            cell("completeness_percent") + " %)"})
    EXPECT_TRUE(text.contains(want)) << want.toStdString() << "\n" << text.toStdString();
  EXPECT_TRUE(QDir(temp.path()).entryList({"climora-report-*"}, QDir::AllEntries).isEmpty())
      << "the helper's temporary folder is removed";
}

TEST_F(ReportPdf, WithoutTheHelperTheAnswerIs501AndCsvStillWorks) {
  QTemporaryDir alone;  // a climorad with nothing beside it
  const QString copy = alone.filePath("climorad");
  ASSERT_TRUE(QFile::copy(kService, copy));
  // The copy is given owner read, write and execute so it can be started.
  QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  Start(copy);
  const Reply pdf = Get(Query("pdf"));
  EXPECT_EQ(pdf.status, 501) << pdf.body.toStdString();
  EXPECT_TRUE(pdf.body.contains("PDF reports need the desktop package climora"))
      << pdf.body.toStdString();
  EXPECT_EQ(Get(Query("csv")).status, 200);
}

// [RP] PDF_HELPER names the helper, read at every request: a helper that fails gives its own
// words; a path where nothing is gives 501.
TEST_F(ReportPdf, TheSettingNamesTheHelper) {
  const QString script = temp.filePath("failing-helper");
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script echoes its arguments to stderr and fails, so the body shows both the helper's
    // words and what the service passed it.
    f.write("#!/bin/sh\necho \"painted nothing: $*\" >&2\nexit 1\n");
    f.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  }
  auto setHelper = [&](const QString& path) {
    QFile ini(folder.dir.filePath("Climora.INI"));
    ASSERT_TRUE(ini.open(QIODevice::Append));
    // Each call appends another [RP] section, so the second call changes the helper under the
    // running service.
    ini.write("[RP]\nPDF_HELPER=" + path.toUtf8() + "\n");
  };
  setHelper(script);
  Start(kService);
  const Reply failed = Get(Query("pdf"));
  EXPECT_EQ(failed.status, 500);
  // The echoed arguments begin with --db, so the service passes the helper the database.
  EXPECT_TRUE(failed.body.contains("painted nothing: --db ")) << failed.body.toStdString();
  setHelper(temp.filePath("nothing-here"));
  // No restart between the two requests, so the changed setting is taken up by the next request.
  EXPECT_EQ(Get(Query("pdf")).status, 501);
}

}  // namespace
