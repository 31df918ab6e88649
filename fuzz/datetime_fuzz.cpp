// Date-time parsing: the stored form read fast for reports (with the cached local-time
// conversion), the storage layer's own reader, and the web server's date parameter. Each input
// holds up to four lines; the zone is one with daylight saving so the cache meets odd hours.
#include <QTimeZone>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "reports/StoredTime.h"
#include "storage/Database.h"
#include "web/WebDocuments.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  return 0;
}

namespace {

void CheckStored(const std::string& line, reports::LocalMsecs& local) {
  reports::StoredTime t;
  if (!reports::ParseStoredTime(line, t)) return;
  if (!t.Date().isValid() || !t.Time().isValid()) std::abort();
  // The cached conversion agrees with a plain one, the spring-forward gap included.
  if (local(t) != t.Local().toMSecsSinceEpoch()) std::abort();
  // The exact stored form reads the same through the storage layer.
  if (line.size() == 23 && line[10] == ' ') {
    const QDateTime q = storage::ParseDateTime(QString::fromStdString(line));
    const QDateTime plain = t.Local();
    if (plain.isValid() && plain.time() == t.Time() &&
        (!q.isValid() || q.date() != t.Date() || q.time() != t.Time()))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  reports::LocalMsecs local;
  size_t start = 0;
  for (int i = 0; i < 4 && start <= input.size(); ++i) {
    const size_t end = std::min(input.find('\n', start), input.size());
    const std::string line = input.substr(start, end - start);
    start = end + 1;

    CheckStored(line, local);
    const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
    const QDateTime parsed = storage::ParseDateTime(text);
    if (parsed.isValid()) (void)storage::FormatDateTime(parsed);
    // A date parameter the server accepts is a stored date-time the reports can read.
    if (const auto stored = web::ParseDateParameter(text)) {
      reports::StoredTime t;
      if (!reports::ParseStoredTime(stored->toStdString(), t)) std::abort();
    }
  }
  return 0;
}
