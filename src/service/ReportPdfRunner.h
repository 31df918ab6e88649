#pragma once
// The PDF of a period report for the service. climorad links no GUI library, so the helper
// program climora-report-pdf of the desktop package paints it: run without a shell, bounded in
// time, writing into a private temporary folder that is removed afterwards.
//
// Where the helper is: the INI setting [RP] PDF_HELPER when given (that path only), else beside
// the program (the build folder), else <prefix>/libexec/climora beside <prefix>/bin.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>

#include <functional>

#include "notify/ReportMail.h"
#include "reports/ReportRequest.h"

class IniFile;

namespace reportpdf {

inline constexpr std::chrono::seconds kHelperBound{60};
inline constexpr const char* kHelperMissing =
    "PDF reports need the desktop package climora (its program climora-report-pdf was not "
    "found); CSV reports work without it";

// The helper's path; empty when there is none.
QString FindHelper(const QString& programDir, const IniFile& ini);

struct PdfResult {
  QByteArray pdf;  // the file's bytes; empty on failure
  QString error;
};

// Runs the helper on request (its outPath is chosen here) and gives the file's bytes. A helper
// still running after bound, or when abort turns true, is killed.
PdfResult MakePdf(const QString& helper, reports::report::ReportRequest request,
                  std::chrono::milliseconds bound = kHelperBound,
                  const std::atomic<bool>* abort = nullptr);

// The PDF maker of the reports mailed on the schedule: the helper, looked for at every report;
// without it (or when it fails, told to log) the mail carries the CSV alone. A helper still
// running when abort turns true is killed.
ReportMailer::PdfMaker HelperPdfMaker(QString programDir, QString iniPath,
                                      std::function<void(const QString&)> log,
                                      const std::atomic<bool>* abort);

}  // namespace reportpdf
