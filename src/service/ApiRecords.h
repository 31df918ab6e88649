#pragma once
// GET /api/v1/records?from=&to=&devices=1,2&kind=all|alarms|errors|periodic&format=json|csv|xlsx
// (any signed-in caller): the history query's records of a range (both ends included) for the
// devices given (every device when none is), as JSON, as CSV or as the history export's .xlsx
// workbook. One answer holds at most kMaxJsonRecords (JSON) or kMaxFileRecords (CSV, xlsx)
// records; a larger range is refused with the count, so that the caller asks in parts.
#include "service/ServiceResources.h"
#include "storage/LocalTime.h"
#include "web/ApiResource.h"

class ApiRecords : public web::ApiResource {
 public:
  static constexpr int kMaxJsonRecords = 100000;
  static constexpr int kMaxFileRecords = 1000000;

  explicit ApiRecords(const ServiceResourceDeps& deps) : dbPath_(deps.dbPath) {}
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  QString dbPath_;
};

// "yyyy-MM-dd HH:mm:ss" (or "yyyy-MM-dd" for midnight) as a local time; invalid otherwise. In
// the hour a clock change repeats, which tells the run: an interval's end takes the second, as
// the deletion dialog does.
QDateTime ApiDateTime(const QByteArray& text,
                      storage::Occurrence which = storage::Occurrence::kFirst);
