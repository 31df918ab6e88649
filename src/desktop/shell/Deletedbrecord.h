#pragma once
// The delete-records dialog and the maintenance work it chooses: records of an interval, records
// before a moment, or (every hour) records older than a day, week, month or year.
#include <QDateTime>
#include <QDialog>
#include <functional>

class QButtonGroup;
class QDateEdit;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QTimeEdit;
struct AppContext;

class TDelDBRecForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDelDBRecForm(AppContext& ctx);

  // The main window's "Delete old records ..." command.
  void ExecuteDeleteAction();
  // The hourly timer.
  void ExecuteTimer();
  // The deletion chosen in the dialog, after it ended with OK.
  void DeleteChosenRecords();
  // "OK": asks, stores the automatic choice and closes; No keeps the dialog open.
  void OnButtonDeleteClick();

  QDateTime IntervalFrom() const;
  QDateTime IntervalTo() const;
  QDateTime BeforeMoment() const;
  QDateTime AutoCutoff() const;

  QGroupBox* GroupBoxDelete;
  QRadioButton *RadioButtonInterval, *RadioButtonBefore, *RadioButtonAuto;
  QDateEdit *DatePickerFrom, *DatePickerTo, *DatePickerBefore;
  QTimeEdit *TimePickerFrom, *TimePickerTo, *TimePickerBefore;
  QGroupBox* RadioGroupOlder;
  QButtonGroup* olderItems;
  QPushButton *ButtonCancel, *ButtonDelete;

  // Runs the dialog modally; tests replace it.
  std::function<int()> runModal;
  // Today's date for the automatic cut-off; tests replace it.
  std::function<QDate()> today;

 private:
  void CreateChoices();
  void CreateOlderGroup();
  void EnableForChoice();
  void SelectOlder(int index);
  int OlderIndex() const;

  AppContext& ctx_;
};
