/*
 * Builds the delete-records dialog and runs the deletions it chooses against ctx's database. The
 * constructor lays out three mutually exclusive choices (interval, before, automatic) and restores
 * the automatic choice and its age from the INI section. OK asks through the prompter and saves
 * that choice before closing. ExecuteDeleteAction runs the dialog through runModal and, only on
 * acceptance, deletes an interval or everything before a moment. ExecuteTimer deletes by the saved
 * age when Automatic is chosen. Both deletions hold the device-list lock and report the change
 * count or error to the audit writer.
 */
#include "desktop/shell/Deletedbrecord.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QMutexLocker>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include "accounts/AuditWriter.h"
#include "reports/RecordCleanup.h"
#include "desktop/shell/AppContext.h"
#include "common/IniFile.h"
#include "desktop/shell/Main.h"
#include "desktop/shell/Prompter.h"
#include "storage/LocalTime.h"

namespace {
// The INI section and keys are read by the constructor and written by OnButtonDeleteClick, so one
// run's confirmed choice is the next run's starting state.
const QString kSection = QStringLiteral("DDB");
const QString kAuto = QStringLiteral("AUTO");
const QString kOlder = QStringLiteral("OLDER");
}  // namespace

TDelDBRecForm::TDelDBRecForm(AppContext& ctx)
    : QDialog(ctx.main),
      runModal([this] { return exec(); }),
      today(&QDate::currentDate),
      ctx_(ctx) {
  setObjectName(QStringLiteral("DelDBRecForm"));
  setWindowTitle(QStringLiteral("Delete records"));
  QFont f(QStringLiteral("Segoe UI"));
  f.setPointSize(9);
  setFont(f);
  setFixedSize(462, 451);
  GroupBoxDelete = new QGroupBox(QStringLiteral("Delete records"), this);
  GroupBoxDelete->setGeometry(12, 8, 438, 380);
  CreateChoices();
  CreateOlderGroup();
  ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
  ButtonCancel->setGeometry(262, 404, 88, 30);
  ButtonDelete = new QPushButton(QStringLiteral("OK"), this);
  ButtonDelete->setGeometry(362, 404, 88, 30);
  ButtonDelete->setDefault(true);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonDelete, &QPushButton::clicked, this, &TDelDBRecForm::OnButtonDeleteClick);

  // Before is checked first so that a choice always exists. The three choice buttons share
  // GroupBoxDelete as parent, so checking Automatic afterwards unchecks Before.
  RadioButtonBefore->setChecked(true);
  const IniFile ini(ctx_.iniPath);
  // Any nonzero AUTO value selects the automatic choice, not only 1.
  if (ini.ReadInt(kSection, kAuto, 0) != 0) RadioButtonAuto->setChecked(true);
  // A missing OLDER key falls back to kYear. A stored -1, which is saved when no age was chosen,
  // leaves no age chosen.
  SelectOlder(ini.ReadInt(kSection, kOlder, reports::cleanup::kYear));
  // Sets the enabled widgets for the restored choice even where no toggled signal has reported it.
  EnableForChoice();
}

void TDelDBRecForm::CreateChoices() {
  // Every date editor starts on today's date. The from and to times span the whole day, 00:00:00
  // to 23:59:59.
  const QDate day = QDate::currentDate();
  auto pair = [this, &day](int y, const QString& caption, QDateEdit*& d, QTimeEdit*& t,
                           const QTime& time) {
    // An empty caption adds no label, as for the before row, which its radio button already names.
    if (!caption.isEmpty()) (new QLabel(caption, GroupBoxDelete))->setGeometry(40, y + 4, 40, 20);
    d = new QDateEdit(day, GroupBoxDelete);
    d->setCalendarPopup(true);
    d->setGeometry(86, y, 160, 28);
    t = new QTimeEdit(time, GroupBoxDelete);
    t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    t->setGeometry(254, y, 150, 28);
  };
  RadioButtonInterval = new QRadioButton(QStringLiteral("interval"), GroupBoxDelete);
  RadioButtonInterval->setGeometry(16, 26, 200, 22);
  pair(54, QStringLiteral("from:"), DatePickerFrom, TimePickerFrom, QTime(0, 0));
  pair(88, QStringLiteral("to:"), DatePickerTo, TimePickerTo, QTime(23, 59, 59));
  RadioButtonBefore = new QRadioButton(QStringLiteral("before"), GroupBoxDelete);
  RadioButtonBefore->setGeometry(16, 130, 200, 22);
  pair(158, QString(), DatePickerBefore, TimePickerBefore, QTime(0, 0));
  RadioButtonAuto = new QRadioButton(QStringLiteral("automatically"), GroupBoxDelete);
  RadioButtonAuto->setGeometry(16, 200, 200, 22);
  // Only the button that turns on reacts, so one change of choice updates the widgets once rather
  // than twice.
  for (QRadioButton* b : {RadioButtonInterval, RadioButtonBefore, RadioButtonAuto})
    connect(b, &QRadioButton::toggled, this, [this](bool on) {
      if (on) EnableForChoice();
    });
}

void TDelDBRecForm::CreateOlderGroup() {
  RadioGroupOlder = new QGroupBox(QStringLiteral("older than"), GroupBoxDelete);
  RadioGroupOlder->setGeometry(40, 228, 370, 136);
  // The button ids 0 to 3 are the indexes that OlderIndex returns and that OLDER stores.
  olderItems = new QButtonGroup(this);
  const char* items[4] = {"day", "week", "month", "year"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QRadioButton(QLatin1String(items[i]), RadioGroupOlder);
    b->setGeometry(14, 22 + i * 27, 200, 22);
    olderItems->addButton(b, i);
  }
}

void TDelDBRecForm::EnableForChoice() {
  const bool interval = RadioButtonInterval->isChecked();
  const bool before = RadioButtonBefore->isChecked();
  // The from/to pickers work only for an interval, the before pickers only for before, and the age
  // group only for automatic.
  for (QWidget* w :
       std::initializer_list<QWidget*>{DatePickerFrom, TimePickerFrom, DatePickerTo, TimePickerTo})
    w->setEnabled(interval);
  DatePickerBefore->setEnabled(before);
  TimePickerBefore->setEnabled(before);
  RadioGroupOlder->setEnabled(RadioButtonAuto->isChecked());
}

void TDelDBRecForm::SelectOlder(int index) {
  // An index outside the four items (a damaged INI value) leaves no item chosen: nothing is
  // deleted automatically then.
  olderItems->setExclusive(false);
  // An exclusive group refuses to uncheck its checked button, so exclusivity is off while every
  // button is set. Only the button whose id equals index ends up checked.
  for (QAbstractButton* b : olderItems->buttons()) b->setChecked(olderItems->id(b) == index);
  olderItems->setExclusive(true);
}

int TDelDBRecForm::OlderIndex() const {
  // checkedId gives -1 when no age is chosen.
  return olderItems->checkedId();
}

// A wall time in the clock change's gap moves forward to the first valid time; a repeated one
// counts from its first run and, as the interval's end, up to its second run.
QDateTime TDelDBRecForm::IntervalFrom() const {
  return storage::CombineLocal(DatePickerFrom->date(), TimePickerFrom->time());
}
QDateTime TDelDBRecForm::IntervalTo() const {
  return storage::CombineLocal(DatePickerTo->date(), TimePickerTo->time(),
                               storage::Occurrence::kSecond);
}
QDateTime TDelDBRecForm::BeforeMoment() const {
  return storage::CombineLocal(DatePickerBefore->date(), TimePickerBefore->time());
}
QDateTime TDelDBRecForm::AutoCutoff() const {
  // today() is used rather than the current date so tests can fix the day. The age index may be -1
  // here.
  return reports::cleanup::AutoCutoff(today(), OlderIndex());
}

void TDelDBRecForm::OnButtonDeleteClick() {
  // Without a prompter, or when the answer is No, nothing is saved and the dialog stays open.
  if (!ctx_.prompter ||
      !ctx_.prompter->Question(
          this, QStringLiteral("Do you really want to delete this records from database?")))
    return;
  IniFile ini(ctx_.iniPath);
  // The automatic choice and age are saved only on a confirmed OK, so Cancel leaves the INI as it
  // was.
  ini.WriteInt(kSection, kAuto, RadioButtonAuto->isChecked() ? 1 : 0);
  ini.WriteInt(kSection, kOlder, OlderIndex());
  accept();
}

void TDelDBRecForm::ExecuteDeleteAction() {
  // runModal defaults to exec(). Any result other than Accepted, such as Cancel or closing the
  // window, deletes nothing.
  if (runModal() != QDialog::Accepted) return;
  DeleteChosenRecords();
}

void TDelDBRecForm::DeleteChosenRecords() {
  // The automatic choice deletes nothing here, because the hourly ExecuteTimer does that work.
  // Without a database or a lock nothing happens.
  if (RadioButtonAuto->isChecked() || !ctx_.db || !ctx_.deviceListLock) return;
  // Other holders of the device-list lock wait until both the deletion and its audit entry are
  // done.
  QMutexLocker lock(ctx_.deviceListLock);
  const bool interval = RadioButtonInterval->isChecked();
  // With Interval unchecked, the only choice left here is before, so that moment is used.
  const QString err = interval
                          ? reports::cleanup::DeleteInterval(*ctx_.db, IntervalFrom(), IntervalTo())
                          : reports::cleanup::DeleteBefore(*ctx_.db, BeforeMoment());
  // The audit counts ctx_.db->Changes() only when the deletion returned no error text. Otherwise
  // it records 0 along with the error.
  if (ctx_.audit)
    ctx_.audit->RecordsDeleted(accounts::kActionRecordsDelete,
                               interval ? accounts::TimeRange(IntervalFrom(), IntervalTo())
                                        : accounts::TimeBefore(BeforeMoment()),
                               err.isEmpty() ? ctx_.db->Changes() : 0, err);
}

void TDelDBRecForm::ExecuteTimer() {
  // Depends on the dialog's current choice, so a timeout does nothing unless Automatic is checked.
  if (!RadioButtonAuto->isChecked() || !ctx_.db || !ctx_.deviceListLock) return;
  QMutexLocker lock(ctx_.deviceListLock);
  // The cut-off comes from today() and the chosen age, and it is computed again for the audit
  // entry.
  const QString err = reports::cleanup::DeleteBefore(*ctx_.db, AutoCutoff());
  if (ctx_.audit)
    ctx_.audit->RecordsDeleted(accounts::kActionRecordsAutoDelete,
                               accounts::TimeBefore(AutoCutoff()),
                               err.isEmpty() ? ctx_.db->Changes() : 0, err);
}
