/*
 * Covers record cleanup: the calendar arithmetic of AutoCutoff, DeleteBefore and DeleteInterval on
 * a small test database, and the TDelDBRecForm dialog. For the dialog it checks which controls
 * each choice enables, how the DDB section of the ini file is read and written, and the yes/no
 * confirmation. It also checks that the chosen deletion runs either at once or only on the timer.
 * The dialog is driven through injectable hooks (runModal, today and the test prompter), so no
 * real modal window or clock is involved.
 */
#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QDateEdit>
#include <QFile>
#include <QGroupBox>
#include <QRadioButton>
#include <QTimeEdit>

#include "query_TestDb.h"
#include "reports/RecordCleanup.h"
#include "desktop/shell/Deletedbrecord.h"
#include "common/IniFile.h"

using namespace reports::cleanup;

namespace {

// AutoCutoff steps back one day, week, month or year from today and returns midnight of that date.
// A month step clamps to the end of a shorter month, so 31 March gives 29 February in 2024 and 28
// February in 2023. A year step from 29 February 2024 gives 28 February 2023. Ages that are not
// one of the choices, such as -1 or 4, give ZeroDateTime.
TEST(AutoCutoff, CalendarArithmetic) {
  struct Case {
    QDate today;
    int age;
    QDate cut;
  } cases[] = {
      {QDate(2024, 3, 15), kDay, QDate(2024, 3, 14)},
      {QDate(2024, 3, 1), kDay, QDate(2024, 2, 29)},
      {QDate(2024, 3, 15), kWeek, QDate(2024, 3, 8)},
      {QDate(2024, 3, 31), kMonth, QDate(2024, 2, 29)},
      {QDate(2023, 3, 31), kMonth, QDate(2023, 2, 28)},
      {QDate(2024, 1, 31), kMonth, QDate(2023, 12, 31)},
      {QDate(2024, 5, 31), kMonth, QDate(2024, 4, 30)},
      {QDate(2024, 2, 29), kYear, QDate(2023, 2, 28)},
      {QDate(2024, 3, 15), kYear, QDate(2023, 3, 15)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AutoCutoff(c.today, c.age), QDateTime(c.cut, QTime(0, 0)))
        << c.today.toString().toStdString() << " age " << c.age;
  EXPECT_EQ(AutoCutoff(QDate(2024, 3, 15), -1), ZeroDateTime());
  EXPECT_EQ(AutoCutoff(QDate(2024, 3, 15), 4), ZeroDateTime());
}

// Every test starts with the same six records of one device, placed on and just beside the
// boundaries that the deletion tests use.
struct Cleanup : ::testing::Test {
  TestDb t;
  long long id = t.AddDevice("A");
  void SetUp() override {
    // Records at 23:59:59 on 29 February, midnight and one second after on 1 March, and on 8 March.
    for (const QDateTime& dt :
         {At(2024, 2, 29, 23, 59, 59), At(2024, 3, 1), At(2024, 3, 1, 0, 0, 1),
          At(2024, 3, 7, 23, 59, 59), At(2024, 3, 8), At(2024, 3, 15, 14)})
      t.Log(id, dt, 20, 0);
  }
  // Returns the stored dt texts that remain, oldest first, so tests can compare exact survivors.
  std::vector<QString> Left() {
    std::vector<QString> out;
    storage::Statement q(*t.db, "select dt from measured_data order by dt");
    while (q.Next()) out.push_back(q.Text(0));
    return out;
  }
};

// DeleteBefore is strict: the cut at 1 March 00:00 removes only the 29 February record and keeps
// the one at exactly midnight. DeleteInterval with from later than to deletes nothing. The
// interval from 00:00:01 on 1 March to 8 March 00:00 includes both ends, so it removes three
// records. An empty return text means success, and once the table is dropped an error text comes
// back.
TEST_F(Cleanup, BeforeKeepsTheExactMomentAndIntervalIncludesBothEnds) {
  EXPECT_TRUE(DeleteBefore(*t.db, At(2024, 3, 1)).isEmpty());
  EXPECT_EQ(Left().front(), "2024-03-01 00:00:00.000");
  EXPECT_EQ(Left().size(), 5u);
  EXPECT_TRUE(DeleteInterval(*t.db, At(2024, 3, 8), At(2024, 3, 1)).isEmpty());  // from after to
  EXPECT_EQ(Left().size(), 5u);
  EXPECT_TRUE(DeleteInterval(*t.db, At(2024, 3, 1, 0, 0, 1), At(2024, 3, 8)).isEmpty());
  EXPECT_EQ(Left(), (std::vector<QString>{"2024-03-01 00:00:00.000", "2024-03-15 14:00:00.000"}));
  t.db->Exec("drop table measured_data;");
  EXPECT_FALSE(DeleteBefore(*t.db, At(2024, 3, 1)).isEmpty());
}

struct Dialog : Cleanup {
  std::unique_ptr<TDelDBRecForm> form;
  // Writes the ini before constructing the form, because the form reads its keys when it is built.
  // Calling Create again replaces the earlier form.
  void Create(const QByteArray& ini = {}) {
    if (!ini.isEmpty()) {
      QFile f(t.ctx.iniPath);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(ini);
    }
    form = std::make_unique<TDelDBRecForm>(t.ctx);
  }
  void Set(QDateEdit* d, QTimeEdit* tm, const QDateTime& v) {
    d->setDate(v.date());
    tm->setTime(v.time());
  }
  // Raw ini content, or empty when the file does not exist; an empty result means nothing was
  // stored.
  QByteArray Ini() {
    QFile f(t.ctx.iniPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

// Defaults are the Before choice with the year age. Each radio choice enables only its own pickers
// or age group.
TEST_F(Dialog, StartsWithBeforeAndEnablesTheControlsOfEachChoice) {
  Create();
  EXPECT_TRUE(form->RadioButtonBefore->isChecked());
  EXPECT_TRUE(form->DatePickerBefore->isEnabled());
  EXPECT_FALSE(form->DatePickerFrom->isEnabled());
  EXPECT_FALSE(form->RadioGroupOlder->isEnabled());
  EXPECT_EQ(form->olderItems->checkedId(), kYear);
  struct Case {
    QRadioButton* choice;
    bool interval, before, older;
  } cases[] = {{form->RadioButtonInterval, true, false, false},
               {form->RadioButtonAuto, false, false, true},
               {form->RadioButtonBefore, false, true, false}};
  for (const Case& c : cases) {
    c.choice->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{form->DatePickerFrom, form->TimePickerFrom,
                                                      form->DatePickerTo, form->TimePickerTo})
      EXPECT_EQ(w->isEnabled(), c.interval);
    EXPECT_EQ(form->TimePickerBefore->isEnabled(), c.before);
    EXPECT_EQ(form->RadioGroupOlder->isEnabled(), c.older);
  }
}

// AUTO=1 selects the automatic choice, and OLDER stores the button id, so 1 selects kWeek. A value
// with no matching button leaves checkedId at -1 and the cutoff at ZeroDateTime, and a timer run
// then keeps all six records.
TEST_F(Dialog, ReadsItsIniKeys) {
  Create("[DDB]\nAUTO=1\nOLDER=1\n");
  EXPECT_TRUE(form->RadioButtonAuto->isChecked());
  EXPECT_TRUE(form->RadioGroupOlder->isEnabled());
  EXPECT_FALSE(form->DatePickerBefore->isEnabled());
  EXPECT_EQ(form->olderItems->checkedId(), kWeek);

  Create("[DDB]\nAUTO=1\nOLDER=12\n");  // a damaged value chooses nothing, so nothing is deleted
  EXPECT_EQ(form->olderItems->checkedId(), -1);
  EXPECT_EQ(form->AutoCutoff(), ZeroDateTime());
  form->ExecuteTimer();
  EXPECT_EQ(Left().size(), 6u);
}

// Answers are queued in the prompter. A No keeps the dialog open and writes no ini. A Yes closes
// it as Accepted and stores AUTO=1 and OLDER=kMonth.
TEST_F(Dialog, OkAsksAndStoresTheChoiceOnlyOnYes) {
  Create();
  form->RadioButtonAuto->setChecked(true);
  form->olderItems->button(kMonth)->setChecked(true);
  form->open();
  t.prompter.answers.push_back(QMessageBox::No);
  form->OnButtonDeleteClick();
  ASSERT_EQ(t.prompter.asked.size(), 1u);
  EXPECT_EQ(t.prompter.asked[0].caption, "Question");
  EXPECT_EQ(t.prompter.asked[0].text, "Do you really want to delete this records from database?");
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(Ini().isEmpty());

  t.prompter.answers.push_back(QMessageBox::Yes);
  form->OnButtonDeleteClick();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  const IniFile ini(t.ctx.iniPath);
  EXPECT_EQ(ini.ReadInt("DDB", "AUTO", -1), 1);
  EXPECT_EQ(ini.ReadInt("DDB", "OLDER", -1), kMonth);
}

// runModal stands in for the modal run. A Rejected result deletes nothing. Accepted with Before at
// 8 March 00:00 removes the four earlier records. The interval from 8 March to 15 March 14:00
// includes both remaining records, which empties the table.
TEST_F(Dialog, DeleteActionRunsTheChosenDeletion) {
  Create();
  int shown = 0;
  form->runModal = [&] {
    ++shown;
    return int(QDialog::Rejected);
  };
  Set(form->DatePickerBefore, form->TimePickerBefore, At(2024, 3, 8));
  form->ExecuteDeleteAction();  // cancelled
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Left().size(), 6u);

  form->runModal = [] { return int(QDialog::Accepted); };
  form->ExecuteDeleteAction();
  EXPECT_EQ(Left().size(), 2u);

  form->RadioButtonInterval->setChecked(true);
  Set(form->DatePickerFrom, form->TimePickerFrom, At(2024, 3, 8));
  Set(form->DatePickerTo, form->TimePickerTo, At(2024, 3, 15, 14));
  form->ExecuteDeleteAction();
  EXPECT_TRUE(Left().empty());
}

// today is pinned to 15 March. With Before chosen the timer does nothing. With the automatic
// choice the delete action deletes nothing at once, and the timer cuts at 15 March minus a week, 8
// March 00:00, keeping that record itself.
TEST_F(Dialog, AutomaticChoiceDeletesOnlyOnTheTimer) {
  Create();
  form->today = [] { return QDate(2024, 3, 15); };
  form->runModal = [] { return int(QDialog::Accepted); };
  form->olderItems->button(kWeek)->setChecked(true);
  form->ExecuteTimer();  // "before" is chosen: the timer does nothing
  EXPECT_EQ(Left().size(), 6u);

  form->RadioButtonAuto->setChecked(true);
  form->ExecuteDeleteAction();  // nothing at once
  EXPECT_EQ(Left().size(), 6u);
  form->ExecuteTimer();  // a run on 15 March deletes before 8 March 00:00
  EXPECT_EQ(Left(), (std::vector<QString>{"2024-03-08 00:00:00.000", "2024-03-15 14:00:00.000"}));
}

}  // namespace
