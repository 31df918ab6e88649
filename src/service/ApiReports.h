#pragma once
// GET /api/v1/reports?from=&to=&devices=1,2&format=csv: the report of a period (figures per
// device, excursions, completeness, mean kinetic temperature) as a CSV download. Any signed-in
// caller may read it. The service links no GUI library, so the PDF form comes from the desktop
// program; format=pdf is refused with a 422 that says so.
#include <QString>

#include "web/ApiResource.h"

class ApiReports : public web::ApiResource {
 public:
  ApiReports(QString dbPath, QString iniPath);
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  QString dbPath_, iniPath_;
};
