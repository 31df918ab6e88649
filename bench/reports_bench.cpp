// Figures of the report paths on a generated database (see gen_db):
//   reports_bench <file> [--after-only]
// Query times before and after the speed index (history one day two devices, web alarm counts one
// hour all devices, chart one day one device), then filling about a million rows into the result
// grid's model and exporting them, beside a plain libxlsxwriter loop writing the same cell texts
// (made before it runs, so it measures the library alone).
// Memory figures are peaks of the resident set above what was resident before each step (Linux).
#include <xlsxwriter.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "reports/ChartData.h"
#include "reports/ExportCells.h"
#include "reports/History.h"
#include "reports/ResultModel.h"
#include "reports/ResultTable.h"
#include "reports/XlsxExport.h"
#include "storage/Database.h"
#include "storage/Sqlcommands.h"

namespace {


double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Wall time of f in ms; its processor time goes to *cpu. The machine may be shared, so both count.
double Ms(const std::function<void()>& f, double* cpu = nullptr) {
  QElapsedTimer t;
  const double c0 = CpuMs();
  t.start();
  f();
  if (cpu) *cpu = CpuMs() - c0;
  return t.nsecsElapsed() / 1e6;
}

struct Time {
  double wall, cpu;
};

// Median wall and processor times over some runs.
Time Median(int runs, const std::function<void()>& f) {
  std::vector<double> w, c;
  for (int i = 0; i < runs; ++i) {
    double cpu = 0;
    w.push_back(Ms(f, &cpu));
    c.push_back(cpu);
  }
  std::sort(w.begin(), w.end());
  std::sort(c.begin(), c.end());
  return {w[w.size() / 2], c[c.size() / 2]};
}

long long Scalar(storage::Connection& db, const QString& sql) {
  storage::Statement q(db, sql);
  return q.Next() ? q.Int(0) : -1;
}

void Tick(storage::Connection& db, const std::vector<long long>& ids) {
  db.Exec("update sensor set selected = 0;");
  for (long long id : ids)
    storage::Statement(db, Sqlcommands::Q1).BindInt("Pselected", 1).BindInt("Pid", id).Execute();
}

void Queries(storage::Connection& db, const QDateTime& end, const char* label, int runs) {
  reports::ResultTable rows;
  Tick(db, {5, 77});
  const Time q3 = Median(runs, [&] {
    reports::history::Run(db, reports::history::kAllRecords, end.addDays(-1), end, rows);
  });
  const int q3Rows = rows.RecordCount();
  long long w1Rows = 0;
  const Time w1 = Median(runs, [&] {
    storage::Statement q(db, Sqlcommands::W1);
    q.BindDateTime("Pstarttime", end.addSecs(-3600)).BindDateTime("Pstoptime", end);
    w1Rows = 0;
    while (q.Next()) ++w1Rows;
  });
  QList<QPointF> points;
  const Time c1 =
      Median(runs, [&] { reports::chart::LoadPoints(db, 5, end.addDays(-1), end, points); });
  std::printf("%-7s Q3 one day, two devices:  %8.1f ms wall, %8.1f ms cpu (%d rows)\n", label,
              q3.wall, q3.cpu, q3Rows);
  std::printf("%-7s W1 one hour, all devices: %8.1f ms wall, %8.1f ms cpu (%lld devices)\n", label,
              w1.wall, w1.cpu, w1Rows);
  std::printf("%-7s C1 one day, one device:   %8.1f ms wall, %8.1f ms cpu (%lld points)\n", label,
              c1.wall, c1.cpu, static_cast<long long>(points.size()));
  std::fflush(stdout);
}

// Every cell text of the export, made before the plain loop runs.
struct CellTexts {
  std::vector<std::string> times, values;  // per row
  std::vector<std::array<std::string, 4>> devices;
  std::vector<std::string> statuses;  // by status + 104
};

CellTexts MakeCellTexts(const reports::ResultTable& rows) {
  CellTexts t;
  reports::ExportCells cells(rows);
  for (int g = 0; g < rows.RecordCount(); ++g) {
    const auto& c = cells.Row(g);
    t.times.emplace_back(c[reports::kColTime]);
    t.values.emplace_back(c[reports::kColValue]);
  }
  for (int d = 0; d < rows.DeviceCount(); ++d) {
    const reports::ResultDevice& x = rows.Device(d);
    t.devices.push_back({x.netId.toStdString(), x.idRegister.toStdString(), x.name.toStdString(),
                         x.units.toStdString()});
  }
  for (int s = -104; s <= 6; ++s)
    t.statuses.push_back(reports::history::StatusText(s).toStdString());
  return t;
}

// The same cells as the export, from texts made beforehand, written by libxlsxwriter alone.
void PlainLoop(const QString& file, const reports::ResultTable& rows, const CellTexts& t) {
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(file.toUtf8().constData(), &options);
  lxw_format* data = workbook_add_format(book);
  format_set_font_name(data, "Arial");
  format_set_font_size(data, 8);
  format_set_num_format_index(data, 5);
  format_set_border(data, LXW_BORDER_THIN);
  lxw_worksheet* sheet = nullptr;
  for (int g = 0; g < rows.RecordCount(); ++g) {
    if (g % reports::kRowsPerSheet == 0) {
      const std::string name = "ReportSheet " + std::to_string(g / reports::kRowsPerSheet);
      sheet = workbook_add_worksheet(book, name.c_str());
      worksheet_freeze_panes(sheet, 5, 0);
    }
    const reports::ResultRow& r = rows.Row(g);
    const auto& x = t.devices[size_t(r.device)];
    const lxw_row_t row = lxw_row_t(g % reports::kRowsPerSheet + 5);
    worksheet_write_string(sheet, row, 0, t.times[size_t(g)].c_str(), data);
    worksheet_write_string(sheet, row, 1, x[0].c_str(), data);
    worksheet_write_string(sheet, row, 2, x[1].c_str(), data);
    worksheet_write_string(sheet, row, 3, x[2].c_str(), data);
    worksheet_write_string(sheet, row, 4, t.values[size_t(g)].c_str(), data);
    worksheet_write_string(sheet, row, 5, x[3].c_str(), data);
    worksheet_write_string(sheet, row, 6, t.statuses[size_t(r.status + 104)].c_str(), data);
  }
  workbook_close(book);
}

void GridAndExport(storage::Connection& db, long long lastId) {
  // About a million rows: every device over the span of the last million records.
  auto timeOf = [&db](long long id) {
    storage::Statement q(db, "select dt from measured_data where id = :Pid");
    q.BindInt("Pid", id);
    return q.Next() ? q.DateTime(0) : QDateTime();
  };
  const QDateTime start = timeOf(std::max(1LL, lastId - 1000000 + 1)), end = timeOf(lastId);
  db.Exec("update sensor set selected = 1;");

  reports::ResultModel model;
  long base = StartPeak();
  reports::ResultTable rows;
  double fetchCpu = 0;
  const double fetch = Ms([&] { reports::history::Run(db, 0, start, end, rows); }, &fetchCpu);
  const int n = rows.RecordCount();
  const double fill = Ms([&] { model.TakeRows(rows); });
  std::printf(
      "grid    %d rows: query and fill %.0f ms wall (%.0f cpu) + model %.1f ms, peak %.0f MB\n", n,
      fetch, fetchCpu, fill, PeakMb(base));
  std::fflush(stdout);

  QTemporaryDir dir;
  const reports::WorkbookHead head{"All records", "start", "end"};
  base = StartPeak();
  double oursCpu = 0, plainCpu = 0;
  const double ours =
      Ms([&] { reports::ExportRows(dir.filePath("ours.xlsx"), head, model.Table()); }, &oursCpu);
  const double oursMb = PeakMb(base);
  const CellTexts texts = MakeCellTexts(model.Table());
  base = StartPeak();
  const double plain =
      Ms([&] { PlainLoop(dir.filePath("plain.xlsx"), model.Table(), texts); }, &plainCpu);
  const double plainMb = PeakMb(base);
  std::printf("export  %d rows: %.0f ms wall, %.0f ms cpu, peak %.0f MB beyond the grid\n", n, ours,
              oursCpu, oursMb);
  std::printf("plain   libxlsxwriter loop, same texts: %.0f ms wall, %.0f ms cpu, peak %.0f MB\n",
              plain, plainCpu, plainMb);
  std::printf("export / plain: %.2f wall, %.2f cpu\n", ours / plain, oursCpu / plainCpu);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: reports_bench <file> [--after-only]\n");
    return 2;
  }
  const bool afterOnly = argc > 2 && std::string(argv[2]) == "--after-only";
  storage::Connection db(QStringLiteral("bench"), QString::fromLocal8Bit(argv[1]));
  const long long lastId = Scalar(db, QStringLiteral("select max(id) from measured_data"));
  QDateTime end = QDateTime::currentDateTime();
  {
    storage::Statement q(db, "select dt from measured_data where id = :Pid");
    q.BindInt("Pid", lastId);
    if (q.Next()) end = q.DateTime(0);
  }
  std::printf("%lld records, last at %s\n", lastId, qPrintable(end.toString(Qt::ISODate)));

  if (!afterOnly) {
    db.Exec("drop index if exists measured_data_dt;");
    Queries(db, end, "before", 1);
  }
  const double build = Ms([&] { db.Exec(Sqlcommands::IndexMeasuredDataTime); });
  if (!afterOnly) std::printf("index   built in %.1f s\n", build / 1000);
  Queries(db, end, "after", 5);
  GridAndExport(db, lastId);
  return 0;
}
