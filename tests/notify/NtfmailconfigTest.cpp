// The notification dialog against a real database file and INI file, answered by a script.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "accounts/Audit.h"
#include "accounts/AuditWriter.h"
#include "acquisition/LiveTables.h"
#include "common/IniFile.h"
#include "desktop/notify/Ntfmailconfig.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/Prompter.h"
#include "devices/DeviceTable.h"
#include "notify/AlarmAcks.h"
#include "storage/Database.h"
#include "storage/Schema.h"

namespace {

// Each test gets a fresh temporary folder for the database and INI, which the dialog reaches only
// through ctx. The scripted prompter stands in for message boxes: it records every question in
// asked and takes its replies from answers.
class NtfDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.applicationFolder = dir.path() + '/';
    ctx.dbPath = dir.filePath("Climora.db");
    ctx.iniPath = dir.filePath("Climora.INI");
    // The dialog gets this same connection through ctx.db, so Count sees the dialog's writes at
    // once.
    db = std::make_unique<storage::Connection>("DBConnection", ctx.dbPath);
    storage::SetUpSchema(*db);
    // The sensors are inserted in id order (Room A, Room B, Cellar). The dialog lists them by
    // name, so Cellar is item 0 of its sensor box.
    db->Exec(
        "insert into sensor ( id, name, units, register, serial_port, ip_address, "
        "tcp_port, unit_id ) values ( 1, 'Room A', 'C', '1', 'x', 'x', 'x', '1' ), ( 2, "
        "'Room B', 'C', '2', 'x', 'x', 'x', '1' ), ( 3, 'Cellar', 'C', '3', 'x', 'x', 'x', "
        "'1' );");
    ctx.db = db.get();
    ctx.deviceListLock = &lock;
    ctx.devices = &devices;
    ctx.prompter = &prompter;
  }

  // The dialog is shown before it is returned because some tests check its visibility and its
  // frame on screen.
  std::unique_ptr<TFormNtfMailConfig> Open() {
    auto d = std::make_unique<TFormNtfMailConfig>(ctx);
    d->show();
    return d;
  }

  // Returns the first column of the first row as an integer, or -1 when there is no row. Used for
  // count(*) and for a single stored alarm value.
  long long Count(const char* sql) {
    storage::Statement q(*db, sql);
    return q.Next() ? q.Int(0) : -1;
  }

  // Rows are counted from 1, so Cell(g, 1, 0) reads table row 0. A missing item reads as an empty
  // string, which is how the empty placeholder row looks.
  static QString Cell(QTableWidget* g, int row, int col) {
    return g->item(row - 1, col) ? g->item(row - 1, col)->text() : QString();
  }

  static QStringList Column(QTableWidget* g, int col) {
    QStringList out;
    for (int r = 1; r <= g->rowCount(); ++r) out << Cell(g, r, col);
    return out;
  }

  void AddCondition(TFormNtfMailConfig& d, const QString& name) {
    d.LabeledEditName->setText(name);
    d.ButtonAddConditionName->click();
  }

  // findText gives -1 for an unknown name, which leaves the sensor box with nothing selected.
  // setCurrentIndex does not emit activated, so it is emitted by hand. kind is the row in the
  // alarm box.
  void AddEvent(TFormNtfMailConfig& d, const QString& device, int kind) {
    const int index = d.ComboBoxSensor->findText(device);
    d.ComboBoxSensor->setCurrentIndex(index);
    emit d.ComboBoxSensor->activated(index);  // as when the user picks it
    d.ComboBoxAlarm->setCurrentIndex(kind);
    d.ButtonAddCondition->click();
  }

  // Text of the most recent question, or empty if nothing was asked.
  QString LastAsked() const {
    return prompter.asked.empty() ? QString() : prompter.asked.back().text;
  }

  QTemporaryDir dir;
  AppContext ctx;
  std::unique_ptr<storage::Connection> db;
  QRecursiveMutex lock;
  DeviceTable devices;
  LiveTables live;
  QStringList pending;
  ScriptedPrompter prompter;
};

}  // namespace

// Wider than the main window standing at the screen's left edge, the dialog still opens whole
// on the screen, over the window it was opened from.
TEST_F(NtfDialogTest, OpensOnTheScreenOverTheWindowItWasOpenedFrom) {
  // The main window is placed at the left edge of the available area, 40 px down, at 300 px wide,
  // which is narrower than the dialog.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget main;
  main.setGeometry(area.left(), area.top() + 40, 300, 200);
  main.show();
  main.activateWindow();
  QApplication::processEvents();
  // The placement below is only meaningful if main is the active window, so the test stops when
  // the platform did not activate it.
  ASSERT_EQ(QApplication::activeWindow(), &main);
  auto d = Open();
  const QRect g = d->frameGeometry();
  ASSERT_GT(g.width(), main.width());
  EXPECT_GE(g.left(), area.left());
  EXPECT_GE(g.top(), area.top());
  // The right and bottom edges are only required to be on screen when the dialog fits in the area
  // in that dimension.
  if (g.width() <= area.width()) {
    EXPECT_LE(g.right(), area.right());
  }
  if (g.height() <= area.height()) {
    EXPECT_LE(g.bottom(), area.bottom());
  }
  EXPECT_TRUE(g.intersects(main.frameGeometry()));
}

// With condition mode on and no conditions, the event grid holds one empty row. All event controls
// are disabled, but the condition list stays usable.
TEST_F(NtfDialogTest, WithoutConditionsTheEventControlsAreOff) {
  auto d = Open();
  d->MailSendingItems[kSendOnConditions]->click();
  EXPECT_TRUE(d->LabeledEditName->text().isEmpty());
  EXPECT_EQ(d->StringGridCondition->rowCount(), 1);
  EXPECT_TRUE(Cell(d->StringGridCondition, 1, 0).isEmpty());
  for (QWidget* w : std::initializer_list<QWidget*>{
           d->ComboBoxSensor, d->ComboBoxAlarm, d->ButtonAddCondition, d->ButtonChangeCondition,
           d->ButtonDeleteCondition, d->ButtonDeleteAllCondition, d->ButtonAddConditionName})
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_TRUE(d->StringGridList->isEnabled());
  EXPECT_EQ(d->ComboBoxSensor->count(), 3);
  EXPECT_EQ(d->ComboBoxSensor->itemText(0), QStringLiteral("Cellar"));  // name order
}

// Per-condition grouping is allowed only while mail goes by conditions. Switching to immediate
// moves the choice to all-in-one and disables per-condition, and "do not send" disables the whole
// grouping group.
TEST_F(NtfDialogTest, OptionsAndGrouping) {
  auto d = Open();
  d->MailSendingItems[kSendOnConditions]->click();
  d->NotificationSendingItems[kEmailPerCondition]->click();
  EXPECT_TRUE(d->EmailPerCondition());
  d->MailSendingItems[kSendImmediately]->click();
  EXPECT_TRUE(d->AllInOneEmail());
  EXPECT_TRUE(d->NotificationSendingItems[kAllInOneEmail]->isChecked());
  EXPECT_FALSE(d->NotificationSendingItems[kEmailPerCondition]->isEnabled());
  EXPECT_TRUE(d->NotificationSendingItems[kEmailPerEvent]->isEnabled());
  EXPECT_FALSE(d->LabeledEditName->isEnabled());
  d->MailSendingItems[kDoNotSend]->click();
  EXPECT_FALSE(d->RadioGroupNotificationSending->isEnabled());
  EXPECT_FALSE(d->SendingEnabled());
}

TEST_F(NtfDialogTest, ConditionNamesAndTheirUniqueness) {
  auto d = Open();
  d->MailSendingItems[kSendOnConditions]->click();
  AddCondition(*d, "Server room");
  AddCondition(*d, "Office");
  // The list is sorted by name, so "Office", added second, is row 0.
  EXPECT_EQ(Column(d->StringGridList, 0), QStringList({"Office", "Server room"}));
  EXPECT_EQ(d->StringGridList->currentRow(), 0);  // the new one is current
  EXPECT_TRUE(prompter.asked.empty());

  // A duplicate name is refused by the database's unique constraint. Its message is appended to
  // the dialog's own text in a critical "Error" box, and no row is added.
  AddCondition(*d, "Server room");
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].caption, QStringLiteral("Error"));
  EXPECT_EQ(prompter.asked[0].icon, QMessageBox::Critical);
  EXPECT_EQ(prompter.asked[0].text,
            QStringLiteral("A condition with the given name already exists.\n\n"
                           "ERROR: UNIQUE constraint failed: mail_cnd_list.name"));
  EXPECT_EQ(Count("select count(*) from mail_cnd_list;"), 2);

  // renaming "Office" to an existing name
  d->StringGridList->setCurrentCell(0, 0);
  // Renaming row 0 ("Office") to a name that already exists fails the same way and leaves the list
  // unchanged.
  d->LabeledEditName->setText("Server room");
  d->ButtonChangeConditionName->click();
  EXPECT_EQ(prompter.asked.size(), 2u);
  EXPECT_TRUE(
      LastAsked().startsWith("A condition with the given name already exists.\n\nERROR: "
                             "UNIQUE"));
  EXPECT_EQ(Column(d->StringGridList, 0), QStringList({"Office", "Server room"}));

  d->StringGridList->setCurrentCell(0, 0);
  // A free name renames the condition in place without asking anything.
  d->LabeledEditName->setText("Lab");
  d->ButtonChangeConditionName->click();
  EXPECT_EQ(Column(d->StringGridList, 0), QStringList({"Lab", "Server room"}));
  EXPECT_EQ(prompter.asked.size(), 2u);
}

TEST_F(NtfDialogTest, EventsAndTheirUniqueness) {
  auto d = Open();
  d->MailSendingItems[kSendOnConditions]->click();
  AddCondition(*d, "Too warm");
  AddEvent(*d, "Room B", 2);
  AddEvent(*d, "Room A", 0);
  // Events are listed by device name. Column 1 shows the kind as text and column 4 shows the
  // stored number (0 is "alarm stop", 2 is "over high limit").
  EXPECT_EQ(Column(d->StringGridCondition, 0), QStringList({"Room A", "Room B"}));
  EXPECT_EQ(Column(d->StringGridCondition, 1), QStringList({"alarm stop", "over high limit"}));
  EXPECT_EQ(Column(d->StringGridCondition, 4), QStringList({"0", "2"}));
  EXPECT_EQ(d->StringGridCondition->currentRow(), 0);  // the device just added
  EXPECT_TRUE(prompter.asked.empty());

  // The unique key is (sensor_id, condition_id), so a device can have one event per condition
  // whatever its kind, and kind 1 for Room B is still refused.
  AddEvent(*d, "Room B", 1);
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(LastAsked(), QStringLiteral("The alarm for the given sensor is already set.\n\n"
                                        "ERROR: UNIQUE constraint failed: mail_cnd.sensor_id, "
                                        "mail_cnd.condition_id"));
  // changing Room A's event to Room B
  d->StringGridCondition->setCurrentCell(0, 0);
  // Changing Room A's row to Room B collides with Room B's row and is refused, so sensor 1 keeps
  // its event.
  d->ComboBoxSensor->setCurrentIndex(d->ComboBoxSensor->findText("Room B"));
  d->ButtonChangeCondition->click();
  EXPECT_EQ(prompter.asked.size(), 2u);
  EXPECT_TRUE(LastAsked().startsWith("The alarm for the given sensor is already set."));
  EXPECT_EQ(Count("select count(*) from mail_cnd where sensor_id = 1;"), 1);

  // a real change: Room A becomes Cellar, "comm error"
  d->StringGridCondition->setCurrentCell(0, 0);
  // Making a row current loads its device back into the sensor box.
  EXPECT_EQ(d->ComboBoxSensor->currentText(), QStringLiteral("Room A"));
  d->ComboBoxSensor->setCurrentIndex(d->ComboBoxSensor->findText("Cellar"));
  // Row 3 of the alarm box is stored as alarm 3.
  d->ComboBoxAlarm->setCurrentIndex(3);
  d->ButtonChangeCondition->click();
  EXPECT_EQ(Column(d->StringGridCondition, 0), QStringList({"Cellar", "Room B"}));
  EXPECT_EQ(Count("select alarm from mail_cnd where sensor_id = 3;"), 3);

  // With no sensor selected, Add is refused with a plain message and nothing is stored.
  d->ComboBoxSensor->setCurrentIndex(-1);
  d->ButtonAddCondition->click();
  EXPECT_EQ(LastAsked(), QStringLiteral("Sensor or alarm is not selected"));
  EXPECT_EQ(Count("select count(*) from mail_cnd;"), 2);
}

TEST_F(NtfDialogTest, DeletesAskFirstAndTouchOnlyWhatTheySay) {
  auto d = Open();
  d->MailSendingItems[kSendOnConditions]->click();
  AddCondition(*d, "One");
  AddEvent(*d, "Room A", 2);
  AddEvent(*d, "Room B", 0);
  AddCondition(*d, "Two");
  AddEvent(*d, "Room A", 1);
  ASSERT_EQ(Count("select count(*) from mail_cnd;"), 3);

  // "Delete all" of the events of "Two" only
  prompter.answers = {QMessageBox::No};
  // "Two", the condition added last, is current. The first click is answered No and deletes
  // nothing. The second click gets no scripted No, and Two's single event goes.
  d->ButtonDeleteAllCondition->click();
  EXPECT_EQ(LastAsked(), QStringLiteral("Do you really want to delete all devices from list?"));
  EXPECT_EQ(Count("select count(*) from mail_cnd;"), 3);
  d->ButtonDeleteAllCondition->click();
  EXPECT_EQ(Count("select count(*) from mail_cnd;"), 2);
  EXPECT_TRUE(Cell(d->StringGridCondition, 1, 0).isEmpty());

  // "Delete" of one event of "One"
  d->StringGridList->setCurrentCell(0, 0);
  // "One" sorts before "Two", so row 0 shows One's two events.
  EXPECT_EQ(Column(d->StringGridCondition, 0), QStringList({"Room A", "Room B"}));
  d->StringGridCondition->setCurrentCell(1, 0);
  d->ButtonDeleteCondition->click();
  EXPECT_EQ(LastAsked(), QStringLiteral("Do you really want to delete this device from list?"));
  EXPECT_EQ(Column(d->StringGridCondition, 0), QStringList({"Room A"}));
  // After deleting row 1 of two, the current row becomes row 0, which is now the last row.
  EXPECT_EQ(d->StringGridCondition->currentRow(), 0);  // the last row when the list got shorter

  // "Delete" of a condition removes its events first
  d->ButtonDeleteConditionName->click();
  // Deleting the condition also removes its remaining event, so the event table ends up empty.
  EXPECT_EQ(LastAsked(), QStringLiteral("Do you really want to delete this condition from list?"));
  EXPECT_EQ(Column(d->StringGridList, 0), QStringList({"Two"}));
  EXPECT_EQ(Count("select count(*) from mail_cnd;"), 0);

  // Cellar gets an event under "Two" so that "delete all conditions" has an event to remove as
  // well.
  AddEvent(*d, "Cellar", 4);
  d->ButtonDeleteAllConditionName->click();
  EXPECT_EQ(LastAsked(), QStringLiteral("Do you really want to delete all conditions from list?"));
  EXPECT_EQ(Count("select count(*) from mail_cnd_list;"), 0);
  EXPECT_EQ(Count("select count(*) from mail_cnd;"), 0);
  // With every condition gone, the name field is cleared and the event controls go back to
  // disabled.
  EXPECT_TRUE(d->LabeledEditName->text().isEmpty());
  EXPECT_FALSE(d->ButtonAddCondition->isEnabled());
}

TEST_F(NtfDialogTest, ClosingWithAnEmptyMailSettingAsks) {
  auto d = Open();
  d->MailSendingItems[kSendImmediately]->click();
  d->EditHost->setText("mail.example.com");
  d->EditUserName->setText("logger@example.com");
  d->EditRecipient->setText("ops@example.com");
  // The password is left empty. The first close is answered No, so the dialog stays open and
  // nothing is written (MS/P1 is absent).
  prompter.answers = {QMessageBox::No};
  d->ButtonClose->click();
  EXPECT_EQ(LastAsked(), QStringLiteral("At least one E-mail settings parameter is not set. Are "
                                        "you sure you want to close this window?"));
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(IniFile(ctx.iniPath).ReadString("MS", "P1").size());

  prompter.answers = {QMessageBox::Yes};
  // Answered Yes, the dialog closes and saves. Sending then reads as off and NEC/MAIL_CONFIG is 0,
  // although immediate sending was picked. The host is kept.
  d->ButtonClose->click();
  EXPECT_FALSE(d->isVisible());
  EXPECT_FALSE(d->SendingEnabled());
  EXPECT_EQ(d->MailHost(), QStringLiteral("mail.example.com"));
  IniFile ini(ctx.iniPath);
  EXPECT_EQ(ini.ReadInt("NEC", "MAIL_CONFIG", -1), 0);
  EXPECT_EQ(ini.ReadString("MS", "P3").size(), 32);  // the empty password, encrypted
  // P1 decodes back to the host using Encryptor and kHostAddend.
  EXPECT_EQ(DecodeMailSetting(Encryptor(), ini.ReadString("MS", "P1"), kHostAddend),
            QStringLiteral("mail.example.com"));
}

TEST_F(NtfDialogTest, AMalformedRecipientIsNamedWhenTheDialogCloses) {
  auto d = Open();
  d->MailSendingItems[kSendImmediately]->click();
  d->EditHost->setText("mail.example.com");
  d->EditUserName->setText("logger@example.com");
  d->EditPassword->setText("secret");
  // The comma in the unquoted "Doe, Jane" splits off "Doe" as a recipient of its own, which is not
  // an address. The dialog stays open and MS/P4 is not written.
  d->EditRecipient->setText("\"Doe, John\" <j@x.org>; Doe, Jane <jane@x.org>");
  d->ButtonClose->click();
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(LastAsked().startsWith("The recipient \"Doe\" is not an e-mail address."));
  EXPECT_FALSE(IniFile(ctx.iniPath).ReadString("MS", "P4").size());  // nothing stored

  prompter.asked.clear();
  // Display names in quotes may contain commas. This text is accepted and kept exactly as typed.
  d->EditRecipient->setText("\"Doe, John\" <j@x.org>; \"Doe, Jane\" <jane@x.org>");
  d->ButtonClose->click();
  EXPECT_FALSE(d->isVisible());
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_EQ(d->MailRecipients(), "\"Doe, John\" <j@x.org>; \"Doe, Jane\" <jane@x.org>");
}

TEST_F(NtfDialogTest, SettingsSurviveARestart) {
  {
    // The first dialog is destroyed at the end of this block. A second one built from the same ctx
    // must recover everything from the INI and database, including a password with "@" and a
    // space.
    auto d = Open();
    d->MailSendingItems[kSendOnConditions]->click();
    d->NotificationSendingItems[kEmailPerCondition]->click();
    d->EditHost->setText("smtp.example.org");
    d->EditUserName->setText("u");
    d->EditPassword->setText("p@ss word");
    d->EditRecipient->setText("a@example.org;b@example.org");
    d->ButtonClose->click();
    EXPECT_TRUE(prompter.asked.empty());
  }
  TFormNtfMailConfig again(ctx);
  EXPECT_EQ(again.Held().mailOption, kSendOnConditions);
  EXPECT_TRUE(again.EmailPerCondition());
  EXPECT_EQ(again.MailPassword(), QStringLiteral("p@ss word"));
  EXPECT_EQ(again.EditRecipient->text(), QStringLiteral("a@example.org;b@example.org"));
  EXPECT_TRUE(again.NotificationSendingItems[kEmailPerCondition]->isChecked());
}

// Delays changed in "Alarms and channels" are stored and written to the audit trail under the
// desktop's actor, as the browser's changes are (settings.change of settings/alarms); OK with
// nothing changed writes no row.
TEST_F(NtfDialogTest, DelayChangesGoToTheAuditTrail) {
  // The audit trail and its writer are set up and attached through ctx.audit before the dialog
  // opens. B (id 2) starts with a 5-minute delay.
  accounts::SetUpAuditTrail(*db);
  accounts::AuditWriter pen(*db, accounts::DesktopActor(), accounts::kFaceDesktop, ctx.iniPath);
  ctx.audit = &pen;
  alarms::SetDelayMinutes(*db, 2, 5);
  auto d = Open();
  // The "Alarms and channels" dialog is modal, so click() does not return until it closes. The
  // zero-time single shot runs inside that dialog's event loop: it sets the spin box in column 1
  // of each given row and accepts.
  auto choose = [&](std::map<int, int> minutesByRow) {
    QTimer::singleShot(0, [minutesByRow] {
      auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(dlg);
      auto* table = dlg->findChild<QTableWidget*>();
      for (auto [row, minutes] : minutesByRow)
        static_cast<QSpinBox*>(table->cellWidget(row, 1))->setValue(minutes);
      dlg->accept();
    });
    d->ButtonAlarmsChannels->click();
  };
  choose({{0, 3}, {2, 0}});  // by name: Cellar (id 3) 3 minutes, Room B (id 2) none
  // The second opening is accepted with nothing changed.
  choose({});
  // Setting minutes to 0 removed Room B's entry, so only Cellar's 3 minutes remain.
  EXPECT_EQ(alarms::AllDelays(*db), (std::vector<std::pair<int, int>>{{3, 3}}));
  storage::Statement rows(*db,
                          "select actor, face, object, before_json, after_json from audit_trail "
                          "where action = 'settings.change';");
  // Exactly one settings.change row exists, and its before and after JSON list the delays by
  // device id.
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.Text(0), accounts::DesktopActor());
  EXPECT_EQ(rows.Text(1).toStdString(), "desktop");
  EXPECT_EQ(rows.Text(2).toStdString(), "settings/alarms");
  EXPECT_EQ(rows.Text(3).toStdString(), R"({"delays":[{"device_id":2,"minutes":5}]})");
  EXPECT_EQ(rows.Text(4).toStdString(), R"({"delays":[{"device_id":3,"minutes":3}]})");
  EXPECT_FALSE(rows.Next()) << "the second OK changed nothing";
}
