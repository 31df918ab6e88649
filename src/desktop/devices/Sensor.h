#pragma once
// The device dialog: template list, settings grid with its drop-down pickers, redirection grid
// and description. The caller sets the caption, fills or reads the grids and stores the record
// only when the dialog ends with OK; OK refuses values that polling or alarms cannot use.
#include <QDialog>
#include <array>
#include <functional>

#include "devices/DeviceRecord.h"

class QComboBox;
class QGroupBox;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class DropDownPicker;
class Prompter;
class SensorGrid;

class TSensorForm : public QDialog {
  Q_OBJECT
 public:
  TSensorForm(QWidget* parent, const QString& templateFolder, Prompter& prompter);

  // Fills both grids (labels and values) from a device record.
  void SetRecord(const DeviceRecord& r);
  // The 22 fields as the grids hold them (column 22, the id, is left empty).
  DeviceRecord Record() const;
  void ClearDescription();

  // Reads one template file into the settings grid and the description. A file that cannot be
  // used changes no cell; the description then says why.
  void LoadTemplate(const QString& path);
  // Shows picker k (1..6) and hides the others; 0 hides all.
  void ShowPicker(int k);
  const QString& TemplateFolder() const { return templateFolder_; }
  // Where the serial port picker takes its list from at every drop-down.
  void SetSerialPortSource(std::function<QStringList()> source);

  QGroupBox* GroupBoxTemplate;
  QListWidget* FileListBox1;
  SensorGrid* StringGridSettings;
  SensorGrid* StringGridRedirection;
  QPlainTextEdit* MemoDescription;
  QPushButton* Button2;  // OK
  QPushButton* Button1;  // Cancel
  DropDownPicker* ComboBoxCommPort;
  DropDownPicker* ComboBoxBaudRate;
  DropDownPicker* ComboBoxParity;
  DropDownPicker* ComboBoxStopBit;
  DropDownPicker* ComboBoxDataBits;
  DropDownPicker* ComboBoxUnits;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QWidget* CreateTemplateGroup();
  QWidget* CreateSettingsGroup();
  QWidget* CreateRedirectGroup();
  QWidget* CreateDescriptionGroup();
  QLayout* CreateButtons();
  void CreatePickers();
  void FitGrids();
  void FitTemplateList();
  void FormShow();
  void OnFileListBox1Click(QListWidgetItem* item);
  void OnStringGridSettingsSelect(int row, int col);
  void OnPickerChange(int picker, const QString& text);
  void OnButton2Click();
  void UpdateSelectableCells();
  void ShowPickerOnCell(int picker, int row);
  void FocusField(int field);
  DropDownPicker* Picker(int k) const { return pickers_[size_t(k - 1)]; }

  QString templateFolder_;
  Prompter& prompter_;
  std::array<DropDownPicker*, 6> pickers_{};
  bool bulkUpdate_ = false;  // many cells are being written; the rules are applied afterwards
};
