/*
 * Runs the notification e-mail dialog: settings are read from the INI file at construction,
 * mirrored into the controls, and settings_ follows the radio buttons as they are clicked.
 * PublishSettings hands settings_ to the core's notifier after construction, on each close and
 * after the Alarms and Channels dialog is accepted. Every close passes through done(), which
 * checks the recipients and empty mail fields before writing the settings back. The Alarms and
 * Channels sub-dialog's escalation and channel settings go to the INI file, its per-device delays
 * to the database.
 */
#include "desktop/notify/Ntfmailconfig.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTableWidget>

#include "accounts/Audit.h"
#include "accounts/AuditWriter.h"
#include "core/LoggerCore.h"
#include "desktop/notify/NtfmailconfigChannels.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/Prompter.h"
#include "desktop/shell/WidgetFit.h"
#include "notify/AlarmAcks.h"
#include "notify/MailSender.h"
#include "notify/Notifier.h"
#include "storage/Database.h"

// Member order matters: settingsFile_ is built on ini_ and settings_ is read from it, so these
// fields must stay declared in this order.
TFormNtfMailConfig::TFormNtfMailConfig(AppContext& ctx)
    : QDialog(nullptr),
      ctx_(ctx),
      ini_(ctx.iniPath),
      settingsFile_(ini_),
      settings_(settingsFile_.Read()),
      store_(ctx.dbPath) {
  BuildControls();
  EditHost->setText(settings_.mail.host);
  SpinPort->setValue(settings_.mail.port);
  ComboTls->setCurrentIndex(settings_.mail.tls);
  EditUserName->setText(settings_.mail.userName);
  EditPassword->setText(settings_.mail.password);
  EditRecipient->setText(settings_.mail.recipients);
  // The stored option and grouping are used directly as indexes into the three-button arrays, so
  // they must lie in 0..2.
  MailSendingItems[size_t(settings_.mailOption)]->setChecked(true);
  NotificationSendingItems[size_t(settings_.grouping)]->setChecked(true);
  // Per-condition grouping is offered only while mail is sent on conditions.
  NotificationSendingItems[kEmailPerCondition]->setEnabled(settings_.mailOption ==
                                                           kSendOnConditions);
  ConnectHandlers();
  LoadConditionList();
  // LoadConditionList has filled StringGridList; the name edit shows its first row's name, or
  // stays empty when the list has no rows.
  LabeledEditName->setText(StringGridList->item(0, 0) ? StringGridList->item(0, 0)->text()
                                                      : QString());
}

TFormNtfMailConfig::~TFormNtfMailConfig() = default;

void TFormNtfMailConfig::ConnectHandlers() {
  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
  connect(ButtonTestMail, &QPushButton::clicked, this, &TFormNtfMailConfig::OnButtonTestMailClick);
  connect(ButtonAlarmsChannels, &QPushButton::clicked, this,
          &TFormNtfMailConfig::OnButtonAlarmsChannelsClick);
  connect(mailSendingGroup_, &QButtonGroup::idClicked, this,
          &TFormNtfMailConfig::OnRadioGroupMailSendingClick);
  connect(notificationSendingGroup_, &QButtonGroup::idClicked, this,
          [this](int id) { settings_.grouping = id; });
  connect(ButtonAddConditionName, &QPushButton::clicked, this,
          &TFormNtfMailConfig::OnButtonAddConditionNameClick);
  connect(ButtonChangeConditionName, &QPushButton::clicked, this,
          &TFormNtfMailConfig::OnButtonChangeConditionNameClick);
  connect(ButtonDeleteConditionName, &QPushButton::clicked, this,
          &TFormNtfMailConfig::OnButtonDeleteConditionNameclick);
  connect(ButtonDeleteAllConditionName, &QPushButton::clicked, this,
          &TFormNtfMailConfig::OnButtonDeleteAllConditionNameClick);
  connect(ButtonAddCondition, &QPushButton::clicked, this,
          &TFormNtfMailConfig::OnButtonAddConditionClick);
  connect(ButtonChangeCondition, &QPushButton::clicked, this,
          &TFormNtfMailConfig::OnButtonChangeConditionClick);
  connect(ButtonDeleteCondition, &QPushButton::clicked, this,
          &TFormNtfMailConfig::OnButtonDeleteConditionClick);
  connect(ButtonDeleteAllCondition, &QPushButton::clicked, this,
          &TFormNtfMailConfig::OnButtonDeleteAllConditionClick);
  connect(LabeledEditName, &QLineEdit::textChanged, this,
          &TFormNtfMailConfig::OnLabeledEditNameChange);
  connect(ComboBoxSensor, &QComboBox::activated, this, &TFormNtfMailConfig::OnComboBoxSensorSelect);
  connect(StringGridList, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int previous, int) {
            // quiet_ blocks reactions to grid moves the dialog makes itself; the handlers take
            // 1-based rows, so Qt's row 0 is passed as 1.
            if (!quiet_ && row >= 0 && row != previous) OnStringGridListSelectCell(row + 1);
          });
  connect(StringGridCondition, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int previous, int) {
            if (!quiet_ && row >= 0 && row != previous) OnStringGridConditionSellectCell(row + 1);
          });
  // Publishing here gives the core the file's settings as soon as the dialog exists, before it is
  // ever shown.
  PublishSettings();
}

// The dispatch runs in the core; it works with what the dialog holds.
void TFormNtfMailConfig::PublishSettings() {
  if (ctx_.core) ctx_.core->Notifier().SetSettings(settings_);
}

void TFormNtfMailConfig::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only non-spontaneous show events, those caused by show() or exec(), refresh the form; a window
  // restored by the system is not refreshed.
  if (!e->spontaneous()) FormShow();
}

void TFormNtfMailConfig::FormShow() {
  // Centred on the window it was opened from, and whole on the screen even when wider.
  QWidget* over = parentWidget() ? parentWidget() : QApplication::activeWindow();
  // The dialog is not placed over itself when it is the active window.
  widgetfit::PlaceOver(this, over != this ? over : nullptr);
  if (!settingsFile_.keyError().isEmpty()) ctx_.prompter->Error(this, settingsFile_.keyError());
  // The sensor list is reread on every show; the combo starts with no selection so a device must
  // be picked.
  sensors_ = store_.Sensors();
  ComboBoxSensor->clear();
  for (const SensorItem& s : sensors_) ComboBoxSensor->addItem(s.name);
  ComboBoxSensor->setCurrentIndex(-1);
  LoadConditionList();
  // Rerunning the mail-option handler brings the enabled state of the grouping and condition
  // controls in line with settings_.
  OnRadioGroupMailSendingClick();
}

bool TFormNtfMailConfig::OnCloseQuery() {
  // A malformed recipient is named now, not at send time where it would stop every mail.
  if (!EditRecipient->text().trimmed().isEmpty()) {
    const QString bad = CheckRecipients(EditRecipient->text());
    if (!bad.isEmpty()) {
      ctx_.prompter->Error(this, bad);
      return false;
    }
  }
  const bool anyEmpty = EditHost->text().isEmpty() || EditUserName->text().isEmpty() ||
                        EditPassword->text().isEmpty() || EditRecipient->text().isEmpty();
  // The question is skipped when mail is off or all four fields are filled; when the user agrees
  // to close anyway, mail sending is switched off before the settings are written.
  if (settings_.mailOption == kDoNotSend || !anyEmpty) return true;
  if (!ctx_.prompter->Question(this, QStringLiteral("At least one E-mail settings parameter is "
                                                    "not set. Are you sure you want to close "
                                                    "this window?")))
    return false;
  settings_.mailOption = kDoNotSend;
  MailSendingItems[kDoNotSend]->setChecked(true);
  return true;
}

void TFormNtfMailConfig::OnClose() {
  // The mail fields are read back only here and in the test, so settings_.mail keeps the file's
  // values until the dialog closes.
  settings_.mail = MailFromFields();
  settingsFile_.Write(settings_);
  PublishSettings();
}

MailSettings TFormNtfMailConfig::MailFromFields() const {
  MailSettings m{EditHost->text(), EditUserName->text(), EditPassword->text(),
                 EditRecipient->text()};
  m.port = SpinPort->value();
  // Any ComboTls index other than implicit TLS maps to STARTTLS, so an index of -1 still yields a
  // mode.
  m.tls = ComboTls->currentIndex() == kImplicitTls ? kImplicitTls : kStartTls;
  return m;
}

void TFormNtfMailConfig::OnButtonTestMailClick() {
  MailAccount account;
  account.mail = MailFromFields();
  // The test uses the unsaved field values with the held CA file, so it can be tried before
  // closing.
  account.caFile = settings_.caFile;
  // SendTestMail returns only when done, so a wait cursor shows meanwhile; an empty error string
  // means the mail was sent.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString err = SendTestMail(account);
  QApplication::restoreOverrideCursor();
  if (err.isEmpty())
    ctx_.prompter->Error(this, QStringLiteral("The test e-mail was sent."),
                         QMessageBox::Information);
  else
    ctx_.prompter->Error(this, QStringLiteral("The test e-mail was not sent: ") + err);
}

void TFormNtfMailConfig::OnButtonAlarmsChannelsClick() {
  std::vector<std::pair<int, QString>> devices;
  // Ids and names come from the sensor list of the last show.
  for (const SensorItem& d : sensors_) devices.emplace_back(int(d.id), d.name);
  std::map<int, int> delays;
  try {
    // A separate named connection reads every stored delay; a database error stops before the
    // sub-dialog opens.
    storage::Connection db(QStringLiteral("NtfDelays"), ctx_.dbPath);
    for (const auto& [id, minutes] : alarms::AllDelays(db)) delays[id] = minutes;
  } catch (const storage::DbError& e) {
    ctx_.prompter->Error(this, QStringLiteral("The delays cannot be read: ") + e.message());
    return;
  }
  TAlarmChannelsDialog dlg(this, settings_, devices, delays);
  if (dlg.exec() != QDialog::Accepted) return;
  // A failure in StoreDelays is reported there but does not stop the escalation and channels below
  // from being written.
  StoreDelays(devices, delays, dlg.Delays());
  const NotificationSettings s = dlg.Settings();
  settings_.escalation = s.escalation;
  settings_.channels = s.channels;
  settingsFile_.WriteEscalation(settings_.escalation);
  // Each channel kind is written under its own key, with channels indexed by the kind's number.
  for (int i = 0; i < channels::kKindCount; ++i)
    settingsFile_.WriteChannel(channels::Kind(i), settings_.channels[size_t(i)]);
  PublishSettings();
}

// The delays chosen in "Alarms and channels" are stored, used at once and, when they changed,
// written to the audit trail as the browser's are (settings.change of settings/alarms).
void TFormNtfMailConfig::StoreDelays(const std::vector<std::pair<int, QString>>& devices,
                                     const std::map<int, int>& before,
                                     const std::map<int, int>& chosen) {
  // Every listed device is written in one transaction; one missing from chosen gets 0, which
  // clears a delay set to off. The core gets the new delays only after the commit.
  try {
    storage::Connection db(QStringLiteral("NtfDelays"), ctx_.dbPath);
    storage::Transaction tx(db);
    for (const auto& [id, name] : devices) {
      auto it = chosen.find(id);
      alarms::SetDelayMinutes(db, id, it == chosen.end() ? 0 : it->second);
    }
    tx.Commit();
    if (ctx_.core) ctx_.core->SetAlarmDelays(chosen);
  } catch (const storage::DbError& e) {
    ctx_.prompter->Error(this, QStringLiteral("The delays cannot be stored: ") + e.message());
    return;
  }
  // The audit compares JSON forms of the old and new maps, so an unchanged dialog writes nothing;
  // a failed store returns before reaching it.
  const QJsonArray was = alarms::DelaysJson(before), now = alarms::DelaysJson(chosen);
  if (ctx_.audit && was != now)
    ctx_.audit->Write(
        QLatin1String(accounts::kActionSettingsChange), QStringLiteral("settings/alarms"),
        QJsonObject{{QStringLiteral("delays"), was}}, QJsonObject{{QStringLiteral("delays"), now}});
}

// Every way out (Close, the close box, Escape) runs the close question and stores the settings.
void TFormNtfMailConfig::done(int r) {
  // A refused close question leaves the dialog open with nothing stored; otherwise settings are
  // written and published before the dialog ends with r.
  if (!OnCloseQuery()) return;
  OnClose();
  QDialog::done(r);
}

void TFormNtfMailConfig::OnRadioGroupMailSendingClick() {
  // checkedId is -1 when no button is checked; max turns that into option 0.
  settings_.mailOption = std::max(0, mailSendingGroup_->checkedId());
  const int option = settings_.mailOption;
  NotificationSendingItems[kEmailPerCondition]->setEnabled(option == kSendOnConditions);
  RadioGroupNotificationSending->setEnabled(option != kDoNotSend);
  // Immediate sending cannot group by condition, so that choice falls back to one e-mail for all
  // and the all-in-one button is checked.
  if (option == kSendImmediately && settings_.grouping == kEmailPerCondition) {
    settings_.grouping = kAllInOneEmail;
    NotificationSendingItems[kAllInOneEmail]->setChecked(true);
  }
  EnableConditionControls(option == kSendOnConditions);
}

void TFormNtfMailConfig::SetSensorAlarmSelectors(bool on) {
  for (QWidget* w :
       std::initializer_list<QWidget*>{LabelSensor, ComboBoxSensor, LabelAlarm, ComboBoxAlarm})
    w->setEnabled(on);
}

void TFormNtfMailConfig::SetEventButtons(bool on) {
  for (QPushButton* b :
       {ButtonAddCondition, ButtonChangeCondition, ButtonDeleteCondition, ButtonDeleteAllCondition})
    b->setEnabled(on);
}

void TFormNtfMailConfig::EnableConditionControls(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{
           LabeledEditName, LabelName, LabelList, StringGridList, LabelEvents, StringGridCondition})
    w->setEnabled(on);
  // The group box is enabled here but not disabled; with on false only the listed children are
  // greyed.
  if (on) GroupBoxConditions->setEnabled(true);
  // Adding or renaming needs a typed name; deleting needs a name or a selected row with an id. The
  // sensor, alarm and event controls follow the name alone, so an empty name with a selected row
  // leaves only the delete buttons usable.
  const bool named = on && !LabeledEditName->text().isEmpty();
  ButtonAddConditionName->setEnabled(named);
  ButtonChangeConditionName->setEnabled(named);
  const bool rowNamed = on && CurrentConditionId() != 0;
  ButtonDeleteConditionName->setEnabled(named || rowNamed);
  ButtonDeleteAllConditionName->setEnabled(named || rowNamed);
  SetSensorAlarmSelectors(named);
  SetEventButtons(named);
}
