#pragma once
// GET /api/v1/reports?from=&to=&devices=1,2&format=csv|pdf: the report of a period (figures per
// device, excursions, completeness, mean kinetic temperature) as a CSV or PDF download. Any
// signed-in caller may read it. The service links no GUI library: the PDF comes from the helper
// program of the desktop package (ReportPdfRunner.h); without it format=pdf answers 501.
#include <QString>
#include <atomic>

#include "reports/ReportRequest.h"
#include "web/ApiResource.h"

class ApiReports : public web::ApiResource {
 public:
  // programDir: where the helper is looked for; closing: turns true when the service ends (a
  // helper still running is then killed).
  ApiReports(QString dbPath, QString iniPath, QString programDir,
             const std::atomic<bool>* closing = nullptr);
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  web::HttpReply Pdf(const reports::report::ReportRequest& request);
  web::HttpReply Csv(const reports::report::ReportRequest& request);

  QString dbPath_, iniPath_, programDir_;
  const std::atomic<bool>* closing_;
  std::atomic<int> running_{0};  // PDFs being made
  static constexpr int kMaxPdfAtOnce = 2;
};
