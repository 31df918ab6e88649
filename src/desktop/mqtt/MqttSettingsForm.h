#pragma once
// "MQTT Publishing": edits an MqttSettings value; reading and writing the INI file is the
// caller's (ReadMqttSettings / WriteMqttSettings).
#include <QDialog>

#include "mqtt/MqttSettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TFormMqttSettings : public QDialog {
  Q_OBJECT
 public:
  TFormMqttSettings(QWidget* parent, const MqttSettings& initial);

  void ShowValues(const MqttSettings& s);
  // The edited settings; valid after the dialog was accepted.
  const MqttSettings& Value() const { return value_; }

  QCheckBox* CheckBoxEnabled;
  QLineEdit* EditHost;
  QSpinBox* EditPort;
  QCheckBox* CheckBoxTls;
  QLineEdit* EditCaFile;
  QLineEdit* EditClientId;
  QLineEdit* EditUser;
  QLineEdit* EditPassword;
  QLineEdit* EditTopicPrefix;
  QCheckBox* CheckBoxDiscovery;
  QLabel* LabelError;
  QPushButton* ButtonOK;
  QPushButton* ButtonCancel;

 private:
  void BuildControls();
  void OnButtonOKClick();

  MqttSettings value_;
};
