// Adding, editing and deleting devices through the main window's commands, against a real
// database file.
#include <QAction>

#include "DeviceUiFixture.h"

namespace {

// The refusal shows this lead sentence and a blank line, then the database's own constraint text,
// as the cases below compare.
const QString kUniquePrefix =
    QStringLiteral("A sensor with the given name or configuration already exists.\n\n");

using DeviceCommands = DeviceUiFixture;

TEST_F(DeviceCommands, AddStoresTheDeviceAndSelectsItInTheSortedList) {
  AddDevice("Modbus_TCP_Temperature.xml", "Zeta");
  ASSERT_EQ(Stored().size(), 1u);
  // GridText counts device rows from 1; columns 1, 2, 3, 6 and 7 show address, unit, name, unit
  // sign and register.
  EXPECT_EQ(GridText(1, 1), "127.0.0.1");
  EXPECT_EQ(GridText(1, 2), "1");
  EXPECT_EQ(GridText(1, 3), "Zeta");
  EXPECT_EQ(GridText(1, 6), QString::fromUtf8("°C"));
  EXPECT_EQ(GridText(1, 7), "Register: 0");
  // Edit and Delete are enabled once a device is listed; with an empty list they are disabled, as
  // the last tests check.
  EXPECT_TRUE(main_->ActEdit->isEnabled());
  EXPECT_TRUE(main_->ActDelete->isEnabled());

  AddDevice("Modbus_TCP_Alarm_Demo.xml", "Alpha");
  AddDevice("Modbus_RTU_Temperature.xml", "Beta");
  // Sorted by unit, then name: Alpha, Beta, Zeta; the device just added is the current row.
  ASSERT_EQ(DeviceRows(), 3);
  EXPECT_EQ(GridText(1, 3), "Alpha");
  EXPECT_EQ(GridText(2, 3), "Beta");
  EXPECT_EQ(GridText(3, 3), "Zeta");
  // CurrentRow also counts from 1: row 2 is Beta, the device added last.
  EXPECT_EQ(CurrentRow(), 2);
  EXPECT_EQ(GridText(2, 1), "/dev/ttyUSB0");  // a serial device shows its port

  // Stored() returns the rows in the grid's order, so index 1 is Beta.
  const DeviceRecord beta = Stored()[1];
  EXPECT_EQ(beta[kProtocol], "Modbus RTU");
  EXPECT_EQ(beta[kIpAddress], kNoUse);
  EXPECT_EQ(beta[kBaudRate], "9600");
  // None of the three adds asked the user anything.
  EXPECT_TRUE(prompter_.asked.empty());
}

TEST_F(DeviceCommands, DuplicateNameOrConfigurationIsRefusedWithTheDatabaseText) {
  AddDevice("Modbus_TCP_Temperature.xml", "Room");
  struct Case {
    const char* what;
    const char* file;
    const char* name;
    const char* dbText;
  } cases[] = {
      {"same name", "Modbus_TCP_Humidity.xml", "Room",
       "ERROR: UNIQUE constraint failed: sensor.name"},
      {"same configuration", "Modbus_TCP_Temperature.xml", "Other room",
       "ERROR: UNIQUE constraint failed: sensor.register, sensor.serial_port, "
       "sensor.ip_address, sensor.tcp_port, sensor.unit_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case, so asked holds only this add's message.
    prompter_.asked.clear();
    AddDevice(c.file, c.name);
    ASSERT_EQ(prompter_.asked.size(), 1u);
    EXPECT_EQ(prompter_.asked[0].caption, "Error");
    EXPECT_EQ(prompter_.asked[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompter_.asked[0].text, kUniquePrefix + c.dbText);
    // After a refusal the table and the grid still hold only the first device.
    ASSERT_EQ(Stored().size(), 1u);
    EXPECT_EQ(DeviceRows(), 1);
    EXPECT_EQ(GridText(1, 3), "Room");
  }
}

TEST_F(DeviceCommands, EditUpdatesTheDeviceAndKeepsItSelectedWhereItIsSorted) {
  AddDevice("Modbus_TCP_Temperature.xml", "A room");
  AddDevice("Modbus_TCP_Alarm_Demo.xml", "B room");
  // DGrid->setCurrentCell counts rows from 0, so row 1 here is GridText row 2, "B room".
  main_->DGrid->setCurrentCell(1, 3);
  // The id is taken before the edit to show that the row is updated and not replaced by a new one.
  const QString id = Stored()[1][kSensorId];

  // In the settings grid column 0 holds labels and column 1 values; row 1 is the name and row 9,
  // going by the check below, the high alarm.
  AnswerDialog([this](TSensorForm& d) {
    EXPECT_EQ(d.windowTitle(), "Edit Device Parameters");
    EXPECT_TRUE(d.FileListBox1->isHidden());
    EXPECT_TRUE(d.MemoDescription->toPlainText().isEmpty());
    EXPECT_EQ(d.Record()[kName], "B room");
    EXPECT_EQ(d.StringGridSettings->Text(5, 0), "Register:");
    EXPECT_EQ(d.StringGridRedirection->Text(1, 0), "Redirect format:");
    d.StringGridSettings->SetText(1, 1, "0 first");
    d.StringGridSettings->SetText(9, 1, "40");
  });
  main_->ActEditExecute();

  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][kName], "0 first");  // re-sorted to the top
  EXPECT_EQ(rows[0][kSensorId], id);     // same device, updated in place
  EXPECT_EQ(rows[0][kAlarmHigh], "40");
  // The selection moves with the edited device, so that a Delete now takes that device and not
  // the one sorted into its old row.
  EXPECT_EQ(GridText(1, 3), "0 first");
  EXPECT_EQ(GridText(2, 3), "A room");
  EXPECT_EQ(CurrentRow(), 1);
  EXPECT_EQ(main_->DGrid->currentColumn(), 3);
  // Queued so that the delete's confirmation is answered Yes.
  prompter_.answers = {QMessageBox::Yes};
  main_->ActDeleteExecute();
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Stored()[0][kName], "A room");
}

TEST_F(DeviceCommands, EditThatCollidesIsRefusedAndTheGridShowsTheOldValues) {
  AddDevice("Modbus_TCP_Temperature.xml", "A room");
  AddDevice("Modbus_TCP_Alarm_Demo.xml", "B room");
  main_->DGrid->setCurrentCell(1, 3);
  prompter_.asked.clear();
  // Renaming B to A's name breaks the name constraint.
  AnswerDialog([](TSensorForm& d) { d.StringGridSettings->SetText(1, 1, "A room"); });
  main_->ActEditExecute();
  ASSERT_EQ(prompter_.asked.size(), 1u);
  EXPECT_EQ(prompter_.asked[0].text,
            kUniquePrefix + "ERROR: UNIQUE constraint failed: sensor.name");
  // The grid, the in-memory list and the table all keep the old name after the refusal.
  EXPECT_EQ(GridText(2, 3), "B room");
  EXPECT_EQ(ctx_.devices->Row(2)[kName], "B room");
  EXPECT_EQ(Stored()[1][kName], "B room");
}

TEST_F(DeviceCommands, CancelledDialogChangesNothing) {
  AddDevice("Modbus_TCP_Temperature.xml", "Room");
  main_->DGrid->setCurrentCell(0, 0);
  // The false answers the dialog with Cancel.
  AnswerDialog([](TSensorForm& d) { d.StringGridSettings->SetText(1, 1, "Renamed"); }, false);
  main_->ActEditExecute();
  AnswerDialog(FromTemplate("Modbus_TCP_Humidity.xml", "New"), false);
  main_->ActAddExecute();
  // One dialog for the first add, one for the cancelled edit and one for the cancelled add.
  EXPECT_EQ(dialogShown_, 3);
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Stored()[0][kName], "Room");
  EXPECT_EQ(GridText(1, 3), "Room");
}

TEST_F(DeviceCommands, OkWithAnUnusableValueKeepsTheDialogOpenAndStoresNothing) {
  // Settings row 5 is the register, given a value that is not a number.
  AnswerDialog(FromTemplate("Modbus_TCP_Temperature.xml", "Room",
                            [](TSensorForm& d) { d.StringGridSettings->SetText(5, 1, "abc"); }));
  main_->ActAddExecute();
  EXPECT_TRUE(stillOpenAfterOk_);
  ASSERT_EQ(prompter_.asked.size(), 1u);
  EXPECT_EQ(prompter_.asked[0].caption, "Error");
  EXPECT_EQ(prompter_.asked[0].icon, QMessageBox::Warning);
  EXPECT_EQ(prompter_.asked[0].text,
            "Register must be a whole number from 0 to 65535, not \"abc\".");
  // The settings grid's currentRow counts from 0, so 4 is row 5, the register.
  EXPECT_EQ(dlg_->StringGridSettings->currentRow(), 4);  // the register cell, ready to fix
  EXPECT_TRUE(Stored().empty());
  // Nothing was stored, so Edit stays disabled.
  EXPECT_FALSE(main_->ActEdit->isEnabled());
}

TEST_F(DeviceCommands, DeleteRemovesTheDeviceWithItsRecordsAndLinks) {
  AddDevice("Modbus_TCP_Temperature.xml", "A room");
  AddDevice("Modbus_TCP_Alarm_Demo.xml", "B room");
  const QString idA = Stored()[0][kSensorId];
  storage::Connection& db = *ctx_.db;
  // A record and a mail condition link of device A are written straight into the tables, so that
  // the delete is seen to remove them too.
  db.Exec(QStringLiteral("insert into measured_data (sensor_id, dt, measured_value, status, alarm)"
                         " values (%1, '2024-01-01 10:00:00.000', 21.5, 0, 0);")
              .arg(idA)
              .toUtf8());
  db.Exec("insert into mail_cnd_list (name) values ('night');");
  db.Exec(QStringLiteral("insert into mail_cnd (sensor_id, condition_id, alarm) values (%1, 1, 1);")
              .arg(idA)
              .toUtf8());

  // Answered No: nothing happens.
  main_->DGrid->setCurrentCell(0, 3);
  // Answers are used in order; this first delete gets No.
  prompter_.answers.push_back(QMessageBox::No);
  main_->ActDeleteExecute();
  EXPECT_EQ(Stored().size(), 2u);
  ASSERT_EQ(prompter_.asked.size(), 1u);
  EXPECT_EQ(prompter_.asked[0].caption, "Question");
  EXPECT_EQ(prompter_.asked[0].text, "Do you really want to delete this device from list?");

  main_->ActDeleteExecute();  // first button offered: Yes
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Stored()[0][kName], "B room");
  auto count = [&db](const char* sql) {
    storage::Statement q(db, sql);
    return q.Next() ? q.Int(0) : -1;
  };
  // Both counts are zero: A's record and link are gone and B had none.
  EXPECT_EQ(count("select count(*) from measured_data;"), 0);
  EXPECT_EQ(count("select count(*) from mail_cnd;"), 0);
  EXPECT_EQ(DeviceRows(), 1);
  EXPECT_EQ(main_->DGrid->rowCount(), 1);
  EXPECT_EQ(GridText(1, 3), "B room");

  main_->DGrid->setCurrentCell(0, 3);
  main_->ActDeleteExecute();
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(main_->DGrid->rowCount(), 1);  // one empty row remains
  // Every cell of the remaining row is blank.
  for (int c = 0; c < main_->DGrid->columnCount(); ++c) EXPECT_EQ(GridText(1, c), "");
  EXPECT_FALSE(main_->ActEdit->isEnabled());
  EXPECT_FALSE(main_->ActDelete->isEnabled());
}

// Stores n devices straight into the table and loads them as at program start.
void StoreDevices(storage::Connection& db, int n) {
  // All inserts go into one transaction; names are zero-padded ("Device 000" to "Device 252" for
  // 253) so their sorted order is the insertion order, and each device gets its own register so no
  // two share a configuration.
  storage::Transaction t(db);
  for (int i = 0; i < n; ++i) {
    DeviceRecord r;
    r[kName] = QStringLiteral("Device %1").arg(i, 3, 10, QLatin1Char('0'));
    r[kRegister] = QString::number(i);
    ASSERT_TRUE(devicelist::Insert(db, r).isEmpty());
  }
  t.Commit();
}

TEST_F(DeviceCommands, TheListHoldsAtMost254Devices) {
  // 253 devices are stored directly, then loaded and shown as at program start.
  StoreDevices(*ctx_.db, 253);
  main_->LoadDeviceList();
  main_->FillDeviceGrid();
  ASSERT_EQ(main_->DGrid->rowCount(), 253);

  AddDevice("Modbus_TCP_Temperature.xml", "Last one");  // the 254th is accepted
  EXPECT_EQ(DeviceRows(), 254);
  EXPECT_EQ(dialogShown_, 1);
  EXPECT_TRUE(prompter_.asked.empty());
  EXPECT_EQ(GridText(CurrentRow(), 3), "Last one");

  // The 255th device is refused with a question before any dialog opens, so dialogShown_ stays 1
  // and the table keeps 254 rows.
  AnswerDialog(FromTemplate("Modbus_TCP_Humidity.xml", "One too many"));
  main_->ActAddExecute();
  ASSERT_EQ(prompter_.asked.size(), 1u);
  EXPECT_EQ(prompter_.asked[0].caption, "Question");
  EXPECT_EQ(prompter_.asked[0].icon, QMessageBox::Question);
  EXPECT_EQ(prompter_.asked[0].text, "Number of devices exceed internal limit (255)");
  QCoreApplication::processEvents();  // the answer, had the dialog opened
  EXPECT_EQ(dialogShown_, 1);
  EXPECT_EQ(Stored().size(), 254u);
}

TEST_F(DeviceCommands, EditAndDeleteWorkOnTheFirstRowWithoutAClickAfterStart) {
  StoreDevices(*ctx_.db, 2);
  Reopen();  // a fresh main window on the same file, as at program start
  ASSERT_EQ(DeviceRows(), 2);
  // The first device row is current without any click.
  EXPECT_EQ(CurrentRow(), 1);
  // Edit opens on "Device 000", the first row; false cancels, so nothing changes.
  AnswerDialog([](TSensorForm& d) { EXPECT_EQ(d.Record()[kName], "Device 000"); }, false);
  main_->ActEditExecute();
  EXPECT_EQ(dialogShown_, 1);
}

}  // namespace
