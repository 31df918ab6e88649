/*
 * Builds the controls, reads the INI file into held_ with notices for values replaced by defaults,
 * and shows held_ in the controls. OK copies the controls into held_ only when the port text
 * validates, writes the INI file and closes the dialog. Leaving without OK puts held_ back into
 * the controls. Every close passes through done, which refuses while held_'s intervals are
 * invalid. The getters read held_ only, so the rest of the program never sees a value that was
 * typed but not accepted.
 */
#include "desktop/shell/Settings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "desktop/shell/Prompter.h"

namespace {
// The arrows step by 1; the larger step is only stored as the dynamic property "largeStep".
QSpinBox* NumberBox(int min, int max, int step) {
  auto* b = new QSpinBox;
  b->setRange(min, max);
  b->setSingleStep(1);
  b->setProperty("largeStep", step);
  return b;
}

}  // namespace

TSettingsForm::TSettingsForm(QWidget* parent, const QString& iniPath, Prompter& prompter)
    : QDialog(parent), ini_(iniPath), prompter_(prompter) {
  // The controls must exist before ShowValues fills them.
  BuildControls();
  // A hand-edited value outside the dialog's limits reads as its default, with a notice.
  held_ = SystemSettings::Read(ini_, &readNotices_);
  ShowValues();
}

void TSettingsForm::BuildControls() {
  setWindowTitle(QStringLiteral("System Configuration Settings"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // Each box's limits come from the range constants; QSpinBox clamps any value set outside them.
  EditPause = NumberBox(kPauseRange.min, kPauseRange.max, 100);
  EditIdle = NumberBox(kSaveRange.min, kSaveRange.max, 1);
  EditTimeout = NumberBox(kTimeoutRange.min, kTimeoutRange.max, 1);
  EditPause->setObjectName("EditPause");
  EditIdle->setObjectName("EditIdle");
  EditTimeout->setObjectName("EditTimeout");
  CheckBoxStartInTray = new QCheckBox(QStringLiteral("Start in tray"));
  CheckBoxAutostartLog = new QCheckBox(QStringLiteral("Autostart LOG"));
  EditWsPort = new QLineEdit;
  EditWsPort->setObjectName("EditWsPort");
  EditWsPort->setMaxLength(5);
  // The validator lets through only up to five digits, including an empty text; whether the number
  // is a usable port is left to ValidatePortText at OK.
  EditWsPort->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));
  ButtonOK = new QPushButton(QStringLiteral("OK"));
  ButtonCancel = new QPushButton(QStringLiteral("Cancel"));
  ButtonOK->setDefault(true);

  auto* intervals = new QGroupBox(QStringLiteral("System intervals"));
  auto* f1 = new QFormLayout(intervals);
  f1->addRow(QStringLiteral("Sensor reading interval [s]"), EditPause);
  f1->addRow(QStringLiteral("File save interval [s]"), EditIdle);
  f1->addRow(QStringLiteral("Data receive timeout [s]"), EditTimeout);
  auto* start = new QGroupBox(QStringLiteral("Application start options"));
  auto* v2 = new QVBoxLayout(start);
  v2->addWidget(CheckBoxStartInTray);
  v2->addWidget(CheckBoxAutostartLog);
  auto* web = new QGroupBox(QStringLiteral("Web server parameters"));
  auto* f3 = new QFormLayout(web);
  f3->addRow(QStringLiteral("Port"), EditWsPort);
  f3->addRow(new QLabel(QStringLiteral("( default value: 80 )")));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ButtonOK);
  buttons->addWidget(ButtonCancel);
  auto* top = new QVBoxLayout(this);
  top->addWidget(intervals);
  top->addWidget(start);
  top->addWidget(web);
  top->addLayout(buttons);
  // The dialog takes its layout's preferred size and cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  connect(ButtonOK, &QPushButton::clicked, this, &TSettingsForm::OnButtonOKClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &TSettingsForm::OnButtonCancelClick);
}

void TSettingsForm::ShowValues() {
  EditPause->setValue(held_.pauseInterval);
  EditIdle->setValue(held_.saveInterval);
  EditTimeout->setValue(held_.commTimeout);
  CheckBoxStartInTray->setChecked(held_.startInTray);
  CheckBoxAutostartLog->setChecked(held_.autostartLog);
  EditWsPort->setText(QString::number(held_.webPort));
}

bool TSettingsForm::TakeValues() {
  uint16_t port = 0;
  // The port is checked before anything is copied, so a bad port leaves all of held_ unchanged,
  // intervals included.
  const QString err = ValidatePortText(EditWsPort->text(), &port);
  if (!err.isEmpty()) {
    prompter_.Error(this, err, QMessageBox::Warning);
    return false;
  }
  held_.pauseInterval = EditPause->value();
  held_.saveInterval = EditIdle->value();
  held_.commTimeout = EditTimeout->value();
  held_.startInTray = CheckBoxStartInTray->isChecked();
  held_.autostartLog = CheckBoxAutostartLog->isChecked();
  held_.webPort = port;
  return true;
}

void TSettingsForm::OnButtonOKClick() {
  if (!TakeValues()) return;  // the dialog stays open with the bad port in view
  // held_ goes to the INI file, then done closes the dialog with Accepted if the intervals pass
  // its check.
  held_.Write(ini_);
  done(QDialog::Accepted);
}

void TSettingsForm::OnButtonCancelClick() { reject(); }

// Cancel, Escape and the close box all return the controls to the held values.
void TSettingsForm::reject() {
  // Restoring the controls first means the next opening shows the held values, not the abandoned
  // edits.
  ShowValues();
  done(QDialog::Rejected);
}

// The close check runs on every way out, the close box included.
void TSettingsForm::done(int r) {
  // The check reads held_, not the controls; returning without QDialog::done keeps the dialog open
  // after the message.
  if (!held_.IntervalsValid()) {
    prompter_.Ask(this, QStringLiteral("Error"),
                  QStringLiteral("File save interval must be greater than sensor reading interval."),
                  QMessageBox::Question, QMessageBox::Ok);
    return;
  }
  QDialog::done(r);
}
