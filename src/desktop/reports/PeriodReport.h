#pragma once
// Report > Period report: the report of a period and the ticked devices (figures, chart,
// excursions, mean kinetic temperature) saved as a PDF or CSV file and opened; and the schedule
// of the reports mailed daily, weekly and monthly (section [RP] of the INI file).
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

class ReportScheduler;

class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLineEdit;
class QListWidget;
struct AppContext;

class TFormPeriodReport : public QDialog {
 public:
  TFormPeriodReport(AppContext& ctx, QWidget* parent);

  // Asks for the file to write (a file dialog); tests set their own.
  std::function<QString(QWidget*, const QString& filter)> askFile;

  // Writes the report of the chosen period and devices; an error text, empty on success.
  QString Save(const QString& path, bool pdf);

  QDateTimeEdit* from() const { return from_; }
  QDateTimeEdit* to() const { return to_; }
  QListWidget* devices() const { return devices_; }
  QComboBox* format() const { return format_; }
  QComboBox* period() const { return period_; }
  QLineEdit* recipients(int every) const { return recipients_[every]; }  // daily, weekly, monthly

  // Stores the schedule: the three recipient lists and the ticked devices (all ticked: every
  // device, also those added later). An error text, empty on success.
  QString SaveSchedule();

 private:
  void FillDevices();
  void ApplyPeriod(int index);
  void SaveClicked();
  QGroupBox* CreateSchedule();
  std::vector<long long> TickedIds() const;

  AppContext& ctx_;
  QDateTimeEdit* from_;
  QDateTimeEdit* to_;
  QListWidget* devices_;
  QComboBox* format_;
  QComboBox* period_;
  QLineEdit* recipients_[3] = {};
};

// The reports mailed on the schedule of [RP] with the CSV and the PDF attached; its notices go to
// notice on the UI thread.
std::unique_ptr<ReportScheduler> StartReportMail(const AppContext& ctx,
                                                 std::function<void(const QString&)> notice);
