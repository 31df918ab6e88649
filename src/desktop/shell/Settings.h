#pragma once
// "System Configuration Settings": the intervals, start options and web server port, held here
// for the whole run and stored in the INI file.
#include <QDialog>

#include "common/IniFile.h"
#include "common/SystemSettings.h"

class QSpinBox;
class QCheckBox;
class QLineEdit;
class QPushButton;
class Prompter;

class TSettingsForm : public QDialog {
  Q_OBJECT
 public:
  TSettingsForm(QWidget* parent, const QString& iniPath, Prompter& prompter);

  int PauseInterval() const { return held_.pauseInterval; }
  int SaveInterval() const { return held_.saveInterval; }
  int CommTimeout() const { return held_.commTimeout; }
  int RetryBackoffMax() const { return held_.retryBackoffMax; }
  QStringList TcpKeepOpen() const { return held_.tcpKeepOpen; }
  uint16_t WebPort() const { return held_.webPort; }
  bool StartInTray() const { return held_.startInTray; }
  bool AutostartLog() const { return held_.autostartLog; }
  const SystemSettings& Held() const { return held_; }
  // What reading the INI file replaced by defaults, one text per key (empty when nothing).
  const QStringList& ReadNotices() const { return readNotices_; }

  void ShowValues();
  // Copies the controls into the held values; false (with a message) for a bad port.
  bool TakeValues();

  QSpinBox* EditPause;
  QSpinBox* EditIdle;
  QSpinBox* EditTimeout;
  QCheckBox* CheckBoxStartInTray;
  QCheckBox* CheckBoxAutostartLog;
  QLineEdit* EditWsPort;
  QPushButton* ButtonOK;
  QPushButton* ButtonCancel;

  void done(int r) override;
  void reject() override;

 private:
  void BuildControls();
  void OnButtonOKClick();
  void OnButtonCancelClick();

  IniFile ini_;
  Prompter& prompter_;
  SystemSettings held_;
  QStringList readNotices_;
};
