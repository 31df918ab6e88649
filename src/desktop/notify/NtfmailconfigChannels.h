#pragma once
// "Alarms and channels": repeat and escalation of unacknowledged alarms, and the webhook, ntfy
// and Telegram channels, each with a test-send. Opened from the notification dialog; edits a
// copy of its settings, which the caller takes on OK.
#include <QDialog>
#include <array>
#include <map>
#include <vector>

#include "notify/NotificationSettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class TAlarmChannelsDialog : public QDialog {
  Q_OBJECT
 public:
  // devices: id and name of every listed device; delays: minutes by device id.
  TAlarmChannelsDialog(QWidget* parent, const NotificationSettings& s,
                       std::vector<std::pair<int, QString>> devices = {},
                       const std::map<int, int>& delays = {});
  // The settings with the dialog's values.
  NotificationSettings Settings() const;
  // The delays before notifying, by device id (devices without a delay left out).
  std::map<int, int> Delays() const;
  QTableWidget* TableDelays;  // device name, minutes
  // Sends a test message with the values of a channel's tab; the answer shows under it.
  void TestChannel(channels::Kind kind);

  QSpinBox *SpinRepeat, *SpinEscalate;
  QLineEdit* EditSecondRecipients;
  struct ChannelControls {
    QCheckBox* enabled;
    std::array<QCheckBox*, 5> events;  // alarm, end, error, reminder, notice
    QLineEdit *url, *secret, *chatId, *tags;
    QSpinBox* priority;
    QPushButton* test;
    QLabel* answer;
  };
  std::array<ChannelControls, channels::kKindCount> Channels{};

 private:
  QWidget* EscalationPage();
  QWidget* ChannelPage(channels::Kind kind);
  channels::ChannelSettings ChannelOf(channels::Kind kind) const;

  NotificationSettings settings_;
  std::vector<std::pair<int, QString>> devices_;
  std::map<int, int> delays_;
};
