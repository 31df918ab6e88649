#pragma once
// What the PDF helper program climora-report-pdf is asked for, as its command line:
//   climora-report-pdf --db FILE --from MS --to MS [--devices 1,2] --interval S
//                      [--title TEXT] --out FILE
// The period's bounds are milliseconds since the epoch, so the repeated autumn hour is never
// ambiguous; no devices means every device. The service builds the arguments and the helper
// reads them back with the same code.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace reports::report {

struct ReportRequest {
  QString dbPath;
  QDateTime from, to;
  std::vector<long long> devices;  // empty: every device
  int saveIntervalSeconds = 0;
  QString title;
  QString outPath;

  QStringList Arguments() const;
  // The request of a command line (without the program's name); nullopt with error set when an
  // argument is missing, unknown or malformed.
  static std::optional<ReportRequest> FromArguments(const QStringList& args, QString* error);

 private:
  QString Take(std::map<QString, QString>& values);  // an error text, empty when sound
};

inline constexpr const char* kPdfHelperName = "climora-report-pdf";

}  // namespace reports::report
