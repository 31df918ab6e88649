/*
 * Builds the period report dialog and the mail scheduler. A preset period fills the from and to
 * editors. Saving sends the ticked devices' sensor ids and the period to LoadReport, writes the
 * result to a chosen file as PDF or CSV, and then opens that file through the prompter. The
 * constructor fills the device list before building the schedule box, because that box re-ticks
 * devices from the stored schedule. StartReportMail gives a ReportScheduler a writer that renders
 * each mailed report's PDF into memory.
 */
#include "desktop/reports/PeriodReport.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/SystemSettings.h"
#include "desktop/reports/ReportPdf.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/Prompter.h"
#include "devices/DeviceTable.h"
#include "notify/ReportMail.h"
#include "reports/ReportCsv.h"
#include "reports/ReportData.h"
#include "reports/ReportPeriod.h"
#include "storage/LocalTime.h"

namespace {

using reports::report::Every;

QString AskFile(QWidget* parent, const QString& filter) {
  return QFileDialog::getSaveFileName(parent, QString(), QString(), filter);
}

QDateTimeEdit* MakeEdit(QWidget* parent) {
  auto* e = new QDateTimeEdit(parent);
  e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
  e->setCalendarPopup(true);
  return e;
}

}  // namespace

TFormPeriodReport::TFormPeriodReport(AppContext& ctx, QWidget* parent)
    : QDialog(parent),
      askFile(AskFile),
      ctx_(ctx),
      from_(MakeEdit(this)),
      to_(MakeEdit(this)),
      devices_(new QListWidget(this)),
      format_(new QComboBox(this)),
      period_(new QComboBox(this)) {
  setWindowTitle(QStringLiteral("Period report"));
  period_->addItems({"Yesterday", "Last week", "Last month", "Chosen period"});
  format_->addItems({"PDF", "CSV"});
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Period"), period_);
  form->addRow(QStringLiteral("From"), from_);
  form->addRow(QStringLiteral("To (not included)"), to_);
  form->addRow(QStringLiteral("Devices"), devices_);
  form->addRow(QStringLiteral("Format"), format_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* save =
      buttons->addButton(QStringLiteral("Save report ..."), QDialogButtonBox::AcceptRole);
  FillDevices();  // before the schedule, which ticks its devices
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(CreateSchedule());
  layout->addWidget(buttons);
  connect(period_, &QComboBox::currentIndexChanged, this, &TFormPeriodReport::ApplyPeriod);
  connect(save, &QPushButton::clicked, this, &TFormPeriodReport::SaveClicked);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // This is set after the connection, so the change from index 0 fires ApplyPeriod and fills the
  // editors with the range for "Last week".
  period_->setCurrentIndex(1);
}

void TFormPeriodReport::FillDevices() {
  // The loop starts at row 1, so device-table row 0 is never listed. Without a device table the
  // list stays empty. Each item keeps its sensor id in UserRole and starts ticked.
  for (int row = 1; ctx_.devices && row < ctx_.devices->RowCount(); ++row) {
    const DeviceRecord& r = ctx_.devices->Row(row);
    auto* item = new QListWidgetItem(r.name() + QStringLiteral(" [") + r[kUnits] + ']', devices_);
    item->setData(Qt::UserRole, r[kSensorId].toLongLong());
    item->setCheckState(Qt::Checked);
  }
}

std::vector<long long> TFormPeriodReport::TickedIds() const {
  std::vector<long long> ids;
  for (int i = 0; i < devices_->count(); ++i)
    if (devices_->item(i)->checkState() == Qt::Checked)
      ids.push_back(devices_->item(i)->data(Qt::UserRole).toLongLong());
  return ids;
}

void TFormPeriodReport::ApplyPeriod(int index) {
  // Index 3 is "Chosen period": the editors become editable and keep their values. Indices 0 to 2
  // map by position onto kDay, kWeek and kMonth.
  const bool chosen = index == 3;
  from_->setEnabled(chosen);
  to_->setEnabled(chosen);
  if (chosen) return;
  const Every every[] = {Every::kDay, Every::kWeek, Every::kMonth};
  // The range comes from LastWhole for that unit, measured from the current local time.
  const auto p = reports::report::LastWhole(every[index], QDateTime::currentDateTime());
  from_->setDateTime(p.from);
  to_->setDateTime(p.to);
}

QString TFormPeriodReport::Save(const QString& path, bool pdf) {
  const QDateTime from = storage::ValidLocal(from_->dateTime());
  const QDateTime to = storage::ValidLocal(to_->dateTime());
  // Equal ends are rejected as well as reversed ones, since the end is excluded and such a period
  // would hold nothing.
  if (from >= to) return QStringLiteral("The end of the period must come after its start.");
  const std::vector<long long> ids = TickedIds();
  if (ids.empty()) return QStringLiteral("Please tick at least one device.");
  // Without loaded settings, a default-constructed SystemSettings supplies the save interval.
  const int interval = ctx_.settings ? ctx_.settings->saveInterval : SystemSettings().saveInterval;
  reports::report::Report rep;
  // Only a DbError becomes the returned message. Any other exception leaves this method.
  try {
    rep = reports::report::LoadReport(*ctx_.db, from, to, ids, interval);
  } catch (const storage::DbError& e) {
    return e.message();
  }
  QFile f(path);
  // Truncate overwrites an existing file. If the file cannot be opened, Qt's error text is
  // returned.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return f.errorString();
  // The PDF writer's own result is returned as is, empty on success.
  if (pdf) return reportpdf::WriteReportPdf(rep, QStringLiteral("Climora report"), &f);
  // write returns a negative count on failure, and the file's error text is reported.
  if (f.write(reports::report::ReportCsv(rep)) < 0) return f.errorString();
  return {};
}

void TFormPeriodReport::SaveClicked() {
  // Combo index 0 is PDF and index 1 is CSV, in the order the constructor added them.
  const bool pdf = format_->currentIndex() == 0;
  QString path = askFile(
      this, pdf ? QStringLiteral("PDF files (*.pdf)") : QStringLiteral("CSV files (*.csv)"));
  if (path.isEmpty()) return;
  const QString suffix = pdf ? QStringLiteral(".pdf") : QStringLiteral(".csv");
  // The suffix is compared case-insensitively: "report.PDF" stays as it is, while "report" becomes
  // "report.pdf".
  if (!path.endsWith(suffix, Qt::CaseInsensitive)) path += suffix;
  const QString error = Save(path, pdf);
  if (!error.isEmpty()) {
    if (ctx_.prompter) ctx_.prompter->Error(this, error);
    return;
  }
  // Without a prompter, both the error message and the opening of the file are skipped silently.
  if (ctx_.prompter) ctx_.prompter->OpenUrl(QUrl::fromLocalFile(path));
}

std::unique_ptr<ReportScheduler> StartReportMail(const AppContext& ctx,
                                                 std::function<void(const QString&)> notice) {
  // Renders the PDF into a memory buffer. A non-empty error text from the writer yields an empty
  // QByteArray instead of partial data.
  auto pdf = [](const reports::report::Report& r, const reports::report::ReportRequest& asked) {
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    return reportpdf::WriteReportPdf(r, asked.title, &b).isEmpty() ? b.data() : QByteArray();
  };
  return std::make_unique<ReportScheduler>(ctx.dbPath, ctx.iniPath, pdf, std::move(notice));
}
