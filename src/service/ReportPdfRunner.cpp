/*
 * Finds the PDF helper program and runs it on a report request inside a temporary folder,
 * returning either the PDF bytes or an error text. HelperPdfMaker wraps both steps into the
 * PdfMaker used by the scheduled report mailer. The mailer gets empty bytes when no PDF was made.
 */
#include "service/ReportPdfRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/ChildProcess.h"
#include "common/IniFile.h"

namespace reportpdf {

QString FindHelper(const QString& programDir, const IniFile& ini) {
  const QString set = ini.ReadString(QStringLiteral("RP"), QStringLiteral("PDF_HELPER")).trimmed();
  const QString name = QString::fromLatin1(reports::report::kPdfHelperName);
  // A configured path is the only candidate; otherwise the first of the two places that is an
  // executable file wins.
  const QStringList places =
      set.isEmpty() ? QStringList{programDir + QLatin1Char('/') + name,
                                  programDir + QStringLiteral("/../libexec/climora/") + name}
                    : QStringList{set};
  for (const QString& p : places) {
    const QFileInfo f(p);
    if (f.isFile() && f.isExecutable()) return QDir::cleanPath(f.absoluteFilePath());
  }
  return {};
}

PdfResult MakePdf(const QString& helper, reports::report::ReportRequest request,
                  std::chrono::milliseconds bound, const std::atomic<bool>* abort) {
  // The folder, with the PDF in it, is removed when dir leaves scope, after the bytes are read.
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/climora-report-XXXXXX"));  // mode 700
  if (!dir.isValid()) return {{}, QStringLiteral("no temporary folder: ") + dir.errorString()};
  request.outPath = dir.filePath(QStringLiteral("report.pdf"));
  const ChildResult run = RunChild(helper, request.Arguments(), bound, abort);
  if (!run.started) return {{}, run.startError};
  // duration_cast truncates, so a bound of 1500 ms is reported as 1 s.
  if (run.timedOut)
    return {{},
            QStringLiteral("the PDF was not ready within %1 s")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(bound).count())};
  if (run.aborted) return {{}, QStringLiteral("the service is ending")};
  if (run.exitCode != 0) {
    // The helper's own error output is the message when it wrote any; otherwise the exit code is
    // given.
    const QString said = QString::fromLocal8Bit(run.errorOutput).trimmed();
    return {
        {},
        said.isEmpty() ? QStringLiteral("the PDF helper ended with %1").arg(run.exitCode) : said};
  }
  QFile f(request.outPath);
  if (!f.open(QIODevice::ReadOnly)) return {{}, f.errorString()};
  return {f.readAll(), {}};
}

ReportMailer::PdfMaker HelperPdfMaker(QString programDir, QString iniPath,
                                      std::function<void(const QString&)> log,
                                      const std::atomic<bool>* abort) {
  return [programDir, iniPath, log, abort](const reports::report::Report&,
                                           const reports::report::ReportRequest& asked) {
    // The INI is read again and the helper looked for at each report, so a changed PDF_HELPER
    // applies without a restart.
    const QString helper = FindHelper(programDir, IniFile(iniPath));
    // With no helper, empty bytes are returned and nothing is logged.
    if (helper.isEmpty()) return QByteArray();
    const PdfResult made = MakePdf(helper, asked, kHelperBound, abort);
    // Failures are logged only when a log callback was given.
    if (!made.error.isEmpty() && log)
      log(QStringLiteral("the PDF could not be made: ") + made.error);
    return made.pdf;
  };
}

}  // namespace reportpdf
