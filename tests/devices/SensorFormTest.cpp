// The device dialog driven like a user would: clicks on the template list and the grid cells,
// choices in the pickers, typing, OK.
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "DeviceUiFixture.h"

namespace {

// Drives the real dialog with QTest mouse and key events on its viewports, so the dialog's own
// event handling decides what a click does.
class SensorForm : public DeviceUiFixture {
 protected:
  void SetUp() override {
    DeviceUiFixture::SetUp();
    // The add caption is the one under which the template list is shown; the edit caption hides
    // it, as EditCaptionHidesTheTemplateList checks.
    dlg_->setWindowTitle("Add Device to Logging List");
  }

  void Show() {
    dlg_->show();
    // Clicks use on-screen geometry, which is only settled once the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
  }

  // Exactly one list item must match the file name. The click goes to the centre of that item's
  // rect in viewport coordinates.
  void ClickTemplate(const QString& file) {
    const auto found = dlg_->FileListBox1->findItems(file, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << file.toStdString();
    QTest::mouseClick(dlg_->FileListBox1->viewport(), Qt::LeftButton, {},
                      dlg_->FileListBox1->visualItemRect(found[0]).center());
  }

  // Clicks a cell of the settings grid (rows 1..19); returns whether it became current.
  bool ClickCell(int row, int col) {
    // Rows are counted from 1 as in the grid's Text()/SetText(), but model rows from 0, hence row
    // - 1. A cell the dialog locks does not become current, so false means the cell refused the
    // click.
    SensorGrid* g = dlg_->StringGridSettings;
    const QModelIndex cell = g->model()->index(row - 1, col);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(cell).center());
    return g->currentRow() == row - 1 && g->currentColumn() == col;
  }

  // Column 1 holds the values; column 0 holds the labels.
  QString Cell(int row) const { return dlg_->StringGridSettings->Text(row, 1); }

  // Double-clicks a value cell and returns the editor that opens on it.
  QLineEdit* OpenEditor(int row) {
    // The single click first makes the cell current, so the double click opens its editor.
    SensorGrid* g = dlg_->StringGridSettings;
    const QPoint at = g->visualRect(g->model()->index(row - 1, 1)).center();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, at);
    // The item editor is a QLineEdit placed directly on the viewport. None, or more than one,
    // gives nullptr, so the caller's ASSERT stops the test.
    const auto editors =
        g->viewport()->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    return editors.size() == 1 ? editors[0] : nullptr;
  }

  // The number of the one visible picker, 0 when none is shown.
  int VisiblePicker() const {
    // The numbers 1 to 6 follow this array's order and are compared with the kPicker constants.
    // Two visible pickers give -1, so such a state never matches a constant.
    const QComboBox* pickers[] = {dlg_->ComboBoxCommPort, dlg_->ComboBoxBaudRate,
                                  dlg_->ComboBoxParity,   dlg_->ComboBoxStopBit,
                                  dlg_->ComboBoxDataBits, dlg_->ComboBoxUnits};
    int shown = 0;
    for (int k = 1; k <= 6; ++k)
      if (pickers[k - 1]->isVisible()) shown = shown ? -1 : k;
    return shown;
  }

  static QStringList Items(const QComboBox* c) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    return items;
  }
};

// Before a template is chosen, no cell in either column can be made current and no picker shows.
// The 12 items are the shipped templates copied by the fixture.
TEST_F(SensorForm, NothingCanBeSelectedBeforeATemplateIsChosen) {
  Show();
  EXPECT_EQ(dlg_->StringGridSettings->horizontalHeaderItem(0)->text(), "Properties");
  // The header row is counted as the twentieth row of the layout.
  EXPECT_EQ(dlg_->StringGridSettings->rowCount() + 1, 20);  // header row + 19
  EXPECT_EQ(dlg_->StringGridRedirection->Text(1, 0), "Displaying format:");
  for (int row : {1, 2, 5, 8, 12, 13, 17, 19})
    for (int col : {0, 1}) EXPECT_FALSE(ClickCell(row, col)) << row << "," << col;
  EXPECT_EQ(VisiblePicker(), 0);
  EXPECT_TRUE(dlg_->FileListBox1->isVisible());
  EXPECT_EQ(dlg_->FileListBox1->count(), 12);
}

// Template names, property labels and values show whole, every row of both grids is in sight,
// for a new device from a template and for an existing one.
TEST_F(SensorForm, TextsFitAtTheFirstSize) {
  // A column at least as wide as its content and header hints shows texts uncut. Headers no longer
  // than the viewport mean no row or column has to be scrolled into view.
  auto allInSight = [](SensorGrid* g) {
    SCOPED_TRACE(g->objectName().toStdString());
    for (int c = 0; c < 2; ++c) {
      EXPECT_GE(g->columnWidth(c), static_cast<QAbstractItemView*>(g)->sizeHintForColumn(c)) << c;
      EXPECT_GE(g->columnWidth(c), g->horizontalHeader()->sectionSizeHint(c)) << c;
    }
    EXPECT_LE(g->horizontalHeader()->length(), g->viewport()->width());
    EXPECT_LE(g->verticalHeader()->length(), g->viewport()->height());
  };
  Show();
  QListWidget* list = dlg_->FileListBox1;
  EXPECT_GE(list->viewport()->width(), static_cast<QAbstractItemView*>(list)->sizeHintForColumn(0));
  ClickTemplate("Modbus_TCP_Sensor_Error_Demo.xml");
  EXPECT_EQ(dlg_->StringGridSettings->Text(7, 0), "Displaying format:");
  for (SensorGrid* g : {dlg_->StringGridSettings, dlg_->StringGridRedirection}) allInSight(g);
  dlg_->hide();

  // Nothing has been stored in this test, so the dialog's template-filled record is expected to be
  // used. The long name and serial path then test the widths again for editing.
  DeviceRecord r = Stored().empty() ? dlg_->Record() : Stored()[0];
  r[kName] = "Room temperature by the north window (float)";
  r[kSerialPort] = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
  dlg_->SetRecord(r);
  dlg_->setWindowTitle("Edit Device Parameters");
  Show();
  // The edit caption relabels the first redirection row.
  EXPECT_EQ(dlg_->StringGridRedirection->Text(1, 0), "Redirect format:");
  for (SensorGrid* g : {dlg_->StringGridSettings, dlg_->StringGridRedirection}) allInSight(g);
}

TEST_F(SensorForm, TemplateClickFillsTheGridAndTheDescription) {
  Show();
  ClickTemplate("Modbus_RTU_Temperature.xml");
  // The list's tooltip is the clicked file name, and the grid's current row returns to the first
  // row.
  EXPECT_EQ(dlg_->FileListBox1->toolTip(), "Modbus_RTU_Temperature.xml");
  EXPECT_EQ(Cell(1), "TH-485 Temperature");
  EXPECT_EQ(Cell(3), "Modbus RTU");
  EXPECT_EQ(Cell(12), "/dev/ttyUSB0");
  EXPECT_EQ(dlg_->StringGridSettings->Text(19, 0), "Slave/Unit ID:");
  EXPECT_TRUE(dlg_->MemoDescription->toPlainText().startsWith("Temperature and humidity"));
  EXPECT_EQ(dlg_->StringGridSettings->currentRow(), 0);
  EXPECT_TRUE(dlg_->MemoDescription->isReadOnly());
}

TEST_F(SensorForm, SerialDeviceCellsAndPickers) {
  Show();
  ClickTemplate("Modbus_RTU_Temperature.xml");
  // Rows the template fixes, and rows that do not apply to a serial link, refuse the click.
  EXPECT_FALSE(ClickCell(2, 1));   // interface is the template's
  EXPECT_FALSE(ClickCell(17, 1));  // no network address for a serial device

  ASSERT_TRUE(ClickCell(13, 1));
  EXPECT_EQ(VisiblePicker(), kPickerBaudRate);
  EXPECT_EQ(dlg_->ComboBoxBaudRate->currentText(), "9600");
  const QModelIndex cell = dlg_->StringGridSettings->model()->index(12, 1);
  // The picker is laid exactly over the value cell it edits.
  EXPECT_EQ(dlg_->ComboBoxBaudRate->geometry(), dlg_->StringGridSettings->visualRect(cell));
  dlg_->ComboBoxBaudRate->setCurrentIndex(dlg_->ComboBoxBaudRate->findText("19200"));
  EXPECT_EQ(Cell(13), "19200");

  ASSERT_TRUE(ClickCell(14, 1));
  EXPECT_EQ(VisiblePicker(), kPickerParity);
  // The parity picker is editable, and each typed key is copied into the cell without any further
  // commit step.
  dlg_->ComboBoxParity->lineEdit()->selectAll();
  QTest::keyClicks(dlg_->ComboBoxParity->lineEdit(), "EVEN");
  EXPECT_EQ(Cell(14), "EVEN");  // typed text reaches the cell at once

  ASSERT_TRUE(ClickCell(15, 1));
  EXPECT_EQ(VisiblePicker(), kPickerDataBits);
  ASSERT_TRUE(ClickCell(16, 1));
  EXPECT_EQ(VisiblePicker(), kPickerStopBit);
  EXPECT_EQ(Items(dlg_->ComboBoxStopBit), (QStringList{"1", "1.5", "2"}));

  ASSERT_TRUE(ClickCell(8, 1));
  EXPECT_EQ(VisiblePicker(), kPickerUnits);
  EXPECT_EQ(Items(dlg_->ComboBoxUnits), (QStringList{"°C", "°F", "K"}));
  dlg_->ComboBoxUnits->setCurrentIndex(2);
  EXPECT_EQ(Cell(8), "K");

  // Clicking a label leaves the open picker in place. Clicking a value cell without a picker hides
  // it, and the chosen baud rate stays in its cell.
  ASSERT_TRUE(ClickCell(4, 0));  // a label: pickers stay
  EXPECT_EQ(VisiblePicker(), kPickerUnits);
  ASSERT_TRUE(ClickCell(19, 1));  // a free value: pickers go
  EXPECT_EQ(VisiblePicker(), 0);
  EXPECT_EQ(Cell(13), "19200");
}

TEST_F(SensorForm, SerialPortListIsTakenAtEveryDropDown) {
  QStringList ports = {"/dev/ttyS0", "/dev/ttyUSB3"};
  // The source captures ports by reference, so changes to it later in the test are seen at the
  // next drop-down.
  dlg_->SetSerialPortSource([&ports] { return ports; });
  Show();
  ClickTemplate("Modbus_RTU_Humidity.xml");
  ASSERT_TRUE(ClickCell(12, 1));
  EXPECT_EQ(VisiblePicker(), kPickerCommPort);
  // Until the first drop-down the picker holds 21 preset entries. Opening it replaces them with
  // the source's list.
  EXPECT_EQ(dlg_->ComboBoxCommPort->count(), 21);  // "COM1".."COM21" until it first drops down
  dlg_->ComboBoxCommPort->showPopup();
  EXPECT_EQ(Items(dlg_->ComboBoxCommPort), ports);
  dlg_->ComboBoxCommPort->hidePopup();
  // Refilling the picker keeps its current text and does not write to the cell; only a later
  // choice does.
  EXPECT_EQ(dlg_->ComboBoxCommPort->currentText(), "/dev/ttyUSB0");
  EXPECT_EQ(Cell(12), "/dev/ttyUSB0");  // refilling is no choice
  dlg_->ComboBoxCommPort->setCurrentIndex(1);
  EXPECT_EQ(Cell(12), "/dev/ttyUSB3");

  // An empty source leaves the picker without items, but the cell keeps the port chosen before.
  ports.clear();
  dlg_->ComboBoxCommPort->showPopup();
  EXPECT_EQ(dlg_->ComboBoxCommPort->count(), 0);
  dlg_->ComboBoxCommPort->hidePopup();
  EXPECT_EQ(Cell(12), "/dev/ttyUSB3");
}

TEST_F(SensorForm, NetworkAndHumidityRules) {
  Show();
  ClickTemplate("Modbus_TCP_Humidity.xml");
  // A TCP template locks the serial rows 12 to 16 and, being humidity, also the units row. The
  // address rows and the free values stay clickable, with no picker shown.
  for (int row = 12; row <= 16; ++row) EXPECT_FALSE(ClickCell(row, 1)) << row;
  EXPECT_FALSE(ClickCell(8, 1));  // humidity units are fixed
  for (int row : {17, 18, 19, 1, 5, 9, 10, 11}) EXPECT_TRUE(ClickCell(row, 1)) << row;
  EXPECT_EQ(VisiblePicker(), 0);

  // Typing another measurement type opens the description rows.
  dlg_->StringGridSettings->SetText(4, 1, "CO2");
  // Row 3 locks or unlocks according to the measurement type in row 4.
  EXPECT_TRUE(ClickCell(3, 1));
}

TEST_F(SensorForm, UnusableTemplatesChangeNoCell) {
  // A wrong root element, truncated XML, and a template that has only a description block.
  WriteTemplate("Bad_Root.xml",
                "<sensorconfig><description><model>X</model></description>"
                "</sensorconfig>");
  WriteTemplate("Bad_Xml.xml",
                "<quendrasensorconfigurator><description><model>X</model>"
                "</description><info>");
  WriteTemplate("Only_Description.xml",
                "<quendrasensorconfigurator><description><model>Only</model>"
                "<interface>Ethernet</interface></description></quendrasensorconfigurator>");
  Show();
  ClickTemplate("Modbus_RTU_Temperature.xml");
  const DeviceRecord before = dlg_->Record();

  for (const char* bad : {"Bad_Root.xml", "Bad_Xml.xml"}) {
    SCOPED_TRACE(bad);
    ClickTemplate(bad);
    // An unusable template leaves every field as it was. The memo explains why, and for the
    // truncated file it names a line.
    EXPECT_EQ(dlg_->Record().f, before.f);
    const QString memo = dlg_->MemoDescription->toPlainText();
    EXPECT_TRUE(memo.startsWith(QString("The template \"%1\" cannot be used: ").arg(bad)))
        << memo.toStdString();
  }
  EXPECT_TRUE(dlg_->MemoDescription->toPlainText().contains("line"));

  // A description-only template overwrites only the rows it carries and clears the memo. Its
  // Ethernet interface turns the device into a network one, so the baud row locks.
  ClickTemplate("Only_Description.xml");
  EXPECT_EQ(Cell(1), "Only");
  EXPECT_EQ(Cell(3), "Modbus RTU");  // rows the template leaves out keep their text
  EXPECT_EQ(Cell(12), "/dev/ttyUSB0");
  EXPECT_TRUE(dlg_->MemoDescription->toPlainText().isEmpty());
  EXPECT_FALSE(ClickCell(13, 1));  // now a network device
}

TEST_F(SensorForm, EditCaptionHidesTheTemplateList) {
  // The caption alone decides whether the template list is shown and enabled, and changing it back
  // restores the list.
  dlg_->setWindowTitle("Edit Device Parameters");
  Show();
  EXPECT_FALSE(dlg_->FileListBox1->isVisible());
  EXPECT_FALSE(dlg_->FileListBox1->isEnabled());
  dlg_->hide();
  dlg_->setWindowTitle("Add Device to Logging List");
  Show();
  EXPECT_TRUE(dlg_->FileListBox1->isVisible());
}

// From a click on a template to a stored device, with the name typed into the grid.
TEST_F(SensorForm, AddDeviceFromTemplateClickToStoredDevice) {
  // ok is false because the act clicks OK with the mouse itself, which commits the open cell
  // editor before the record is read. The fixture's click alone would not show that.
  AnswerDialog(
      [this](TSensorForm& d) {
        ClickTemplate("YDN_TCP_Temperature.xml");
        QLineEdit* editor = OpenEditor(1);
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, "Server room");
        d.StringGridRedirection->SetText(2, 1, "127.0.0.1");
        d.StringGridRedirection->SetText(3, 1, "5000");
        QTest::mouseClick(d.Button2, Qt::LeftButton);  // the open editor is committed first
      },
      false);
  main_->ActAddExecute();
  // The dialog closed on OK, and no prompt was needed, so the record passed validation.
  EXPECT_FALSE(stillOpenAfterOk_);
  EXPECT_TRUE(prompter_.asked.empty());
  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][kName], "Server room");
  EXPECT_EQ(rows[0][kProtocol], "YDN TCP");
  // The TCP port comes from the template; the redirect port comes from the cells set by SetText.
  EXPECT_EQ(rows[0][kTcpPort], "1503");
  EXPECT_EQ(rows[0][kSerialPort], kNoUse);
  EXPECT_EQ(rows[0][kRedirectPort], "5000");
  // The new device also appears in the main window's grid, with the name in column 3 of row 1.
  EXPECT_EQ(GridText(1, 3), "Server room");
}

// Enter in a cell editor ends the edit and leaves the dialog open.
TEST_F(SensorForm, EnterInACellEditorEndsTheEditOnly) {
  // Return must commit the editor without triggering the dialog's default button, so the dialog
  // stays visible with the typed name already in the record.
  AnswerDialog(
      [this](TSensorForm& d) {
        ClickTemplate("Modbus_TCP_ADC.xml");
        QLineEdit* editor = OpenEditor(1);
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, "Tank level");
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.Record()[kName], "Tank level");
        d.Button2->click();
      },
      false);
  main_->ActAddExecute();
  // The view deletes the closed editor later, so pending events are processed before the database
  // is read.
  QCoreApplication::processEvents();  // editor clean-up queued by the view
  const auto rows = Stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][kName], "Tank level");
}

}  // namespace
