/*
 * Builds the MQTT settings dialog, fills it from an initial MqttSettings and, on OK, checks the
 * broker, topic prefix and client id before storing a new value and accepting. A failed check
 * writes a message into the red label under the form and keeps the dialog open. Cancel rejects,
 * leaving the stored value as the initial one.
 */
#include "desktop/mqtt/MqttSettingsForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// value_ starts as the initial settings, so Value() returns them unchanged when the dialog is
// cancelled.
TFormMqttSettings::TFormMqttSettings(QWidget* parent, const MqttSettings& initial)
    : QDialog(parent), value_(initial) {
  BuildControls();
  ShowValues(initial);
}

void TFormMqttSettings::BuildControls() {
  setWindowTitle(QStringLiteral("MQTT Publishing"));
  CheckBoxEnabled = new QCheckBox(QStringLiteral("Publish to an MQTT broker"));
  EditHost = new QLineEdit;
  EditPort = new QSpinBox;
  // The spin box keeps the port within 1..65535, so OnButtonOKClick reads it without a range check
  // of its own.
  EditPort->setRange(1, 65535);
  CheckBoxTls = new QCheckBox(QStringLiteral("TLS (the broker's certificate is verified)"));
  EditCaFile = new QLineEdit;
  EditCaFile->setPlaceholderText(QStringLiteral("system CA store"));
  EditClientId = new QLineEdit;
  EditUser = new QLineEdit;
  EditPassword = new QLineEdit;
  EditPassword->setEchoMode(QLineEdit::Password);
  EditTopicPrefix = new QLineEdit;
  CheckBoxDiscovery = new QCheckBox(QStringLiteral("Home Assistant discovery"));
  LabelError = new QLabel;
  LabelError->setStyleSheet(QStringLiteral("color: red"));
  LabelError->setWordWrap(true);
  ButtonOK = new QPushButton(QStringLiteral("OK"));
  ButtonCancel = new QPushButton(QStringLiteral("Cancel"));
  ButtonOK->setDefault(true);

  auto* form = new QFormLayout;
  form->addRow(CheckBoxEnabled);
  form->addRow(QStringLiteral("Broker host"), EditHost);
  form->addRow(QStringLiteral("Port"), EditPort);
  form->addRow(CheckBoxTls);
  form->addRow(QStringLiteral("CA file"), EditCaFile);
  form->addRow(QStringLiteral("Client id"), EditClientId);
  form->addRow(QStringLiteral("User"), EditUser);
  form->addRow(QStringLiteral("Password"), EditPassword);
  form->addRow(QStringLiteral("Topic prefix"), EditTopicPrefix);
  form->addRow(CheckBoxDiscovery);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ButtonOK);
  buttons->addWidget(ButtonCancel);
  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addWidget(LabelError);
  top->addLayout(buttons);
  connect(ButtonOK, &QPushButton::clicked, this, &TFormMqttSettings::OnButtonOKClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Also clears any earlier error text, so refilling the form after a failed OK shows no stale
// message.
void TFormMqttSettings::ShowValues(const MqttSettings& s) {
  CheckBoxEnabled->setChecked(s.enabled);
  EditHost->setText(s.host);
  EditPort->setValue(s.port);
  CheckBoxTls->setChecked(s.tls);
  EditCaFile->setText(s.caFile);
  EditClientId->setText(s.clientId);
  EditUser->setText(s.user);
  EditPassword->setText(s.password);
  EditTopicPrefix->setText(s.topicPrefix);
  CheckBoxDiscovery->setChecked(s.discovery);
  LabelError->clear();
}

void TFormMqttSettings::OnButtonOKClick() {
  MqttSettings s;
  QString host;
  int port = 0;
  // A host that still contains ':' after ParseBroker is refused just as a failed parse is;
  // returning here keeps the dialog open with the message shown.
  if (!ParseBroker(EditHost->text(), EditPort->value(), host, port) || host.contains(':'))
    return LabelError->setText(QStringLiteral("Enter the broker's host name or address."));
  const QString prefix = EditTopicPrefix->text().trimmed();
  if (const QString problem = TopicPrefixProblem(prefix); !problem.isEmpty()) {
    EditTopicPrefix->setFocus();
    // TopicPrefixProblem yields an empty string or a phrase; its first letter is raised and a full
    // stop added, so "abc def" becomes "Abc def.".
    return LabelError->setText(problem.at(0).toUpper() + problem.mid(1) + '.');
  }
  const QString clientId = EditClientId->text().trimmed();
  if (clientId.isEmpty()) return LabelError->setText(QStringLiteral("Enter a client id."));
  s.enabled = CheckBoxEnabled->isChecked();
  s.host = host;
  // The port stored is the spin box value, not the one ParseBroker wrote into port.
  s.port = EditPort->value();
  s.tls = CheckBoxTls->isChecked();
  s.caFile = EditCaFile->text().trimmed();
  s.clientId = clientId;
  // User and password are kept untrimmed, unlike the other text fields, so spaces in them survive.
  s.user = EditUser->text();
  s.password = EditPassword->text();
  s.topicPrefix = prefix;
  s.discovery = CheckBoxDiscovery->isChecked();
  // value_ changes only here, after every check passed; accept() then closes the dialog.
  value_ = s;
  accept();
}
