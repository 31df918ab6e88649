#pragma once
// "Notification e-mails configuration": the e-mail option, the grouping, the mail settings and
// the user's conditions. The dialog also holds these settings for the whole run and runs the
// dispatch after every polling pass.
#include <QDialog>
#include <array>
#include <map>
#include <vector>

#include "common/IniFile.h"
#include "notify/ConditionStore.h"
#include "notify/NotificationSettings.h"

struct AppContext;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

class TFormNtfMailConfig : public QDialog {
  Q_OBJECT
 public:
  explicit TFormNtfMailConfig(AppContext& ctx);
  ~TFormNtfMailConfig() override;

  // The held settings, read by the dispatch.
  bool SendingEnabled() const { return settings_.SendingEnabled(); }
  bool SendImmediately() const { return settings_.SendImmediately(); }
  bool AllInOneEmail() const { return settings_.AllInOneEmail(); }
  bool EmailPerCondition() const { return settings_.EmailPerCondition(); }
  bool EmailPerEvent() const { return settings_.EmailPerEvent(); }
  const QString& MailHost() const { return settings_.mail.host; }
  const QString& MailUserName() const { return settings_.mail.userName; }
  const QString& MailPassword() const { return settings_.mail.password; }
  const QString& MailRecipients() const { return settings_.mail.recipients; }
  const NotificationSettings& Held() const { return settings_; }

  // Hands the held settings to the core's dispatch.
  void PublishSettings();

  QGroupBox* RadioGroupMailSending;
  QGroupBox* RadioGroupNotificationSending;
  std::array<QRadioButton*, 3> MailSendingItems;
  std::array<QRadioButton*, 3> NotificationSendingItems;
  QGroupBox* GroupBoxConditions;
  QLabel* LabelName;
  QLineEdit* LabeledEditName;
  QPushButton *ButtonAddConditionName, *ButtonChangeConditionName, *ButtonDeleteConditionName,
      *ButtonDeleteAllConditionName;
  QLabel* LabelList;
  QTableWidget* StringGridList;
  QLabel *LabelSensor, *LabelAlarm;
  QComboBox *ComboBoxSensor, *ComboBoxAlarm;
  QPushButton *ButtonAddCondition, *ButtonChangeCondition, *ButtonDeleteCondition,
      *ButtonDeleteAllCondition;
  QLabel* LabelEvents;
  QTableWidget* StringGridCondition;
  QLineEdit *EditHost, *EditUserName, *EditPassword, *EditRecipient;
  QSpinBox* SpinPort;   // 0: the host's own port, else 25 (465 with implicit TLS)
  QComboBox* ComboTls;  // MailTls
  QPushButton* ButtonTestMail;
  // Sends a test mail with the values in the fields and tells the outcome.
  void OnButtonTestMailClick();
  QLabel* LabelMailAdrrHelp;
  QPushButton* ButtonClose;
  QPushButton* ButtonAlarmsChannels;  // repeat, escalation and the other channels
  // Opens "Alarms and Channels"; on OK its settings are stored and used at once.
  void OnButtonAlarmsChannelsClick();

  void done(int r) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void BuildControls();
  void StoreDelays(const std::vector<std::pair<int, QString>>& devices,
                   const std::map<int, int>& before, const std::map<int, int>& chosen);
  void ConnectHandlers();
  void FormShow();
  bool OnCloseQuery();
  void OnClose();
  MailSettings MailFromFields() const;

  void OnRadioGroupMailSendingClick();
  void OnButtonAddConditionNameClick();
  void OnButtonChangeConditionNameClick();
  void OnButtonDeleteConditionNameclick();
  void OnButtonDeleteAllConditionNameClick();
  void OnStringGridListSelectCell(int row);
  void OnLabeledEditNameChange();
  void OnComboBoxSensorSelect();
  void OnButtonAddConditionClick();
  void OnButtonChangeConditionClick();
  void OnButtonDeleteConditionClick();
  void OnButtonDeleteAllConditionClick();
  void OnStringGridConditionSellectCell(int row);

  void LoadConditionList();
  void LoadConditionEvents(int listRow);
  void ReportUniqueViolation(const QString& message, const QString& dbError);
  void SelectConditionRow(const QString& name);
  void SelectEventRow(const QString& name);
  void ShowEventInSelectors(int eventRow);
  void EnableConditionControls(bool on);
  void MakeListRowCurrent(int row);
  void MakeEventRowCurrent(int row);
  long long CurrentConditionId() const;
  long long CurrentEventId() const;
  void SetSensorAlarmSelectors(bool on);
  void SetEventButtons(bool on);

  AppContext& ctx_;
  IniFile ini_;
  NotificationSettingsFile settingsFile_;
  NotificationSettings settings_;
  ConditionStore store_;
  std::vector<SensorItem> sensors_;  // the device names and ids, in the order of ComboBoxSensor
  int conditionCount_ = 0;
  bool quiet_ = false;  // grid changes made by the dialog itself run no handler
  QButtonGroup* mailSendingGroup_ = nullptr;
  QButtonGroup* notificationSendingGroup_ = nullptr;
};
