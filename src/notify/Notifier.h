#pragma once
// The notification dispatch at the end of every polling pass, without widgets: the held
// settings, the pending lines, the user's conditions and the sender thread. The desktop program
// and the service both run it; the notification dialog only edits its settings.
#include <QObject>
#include <QRecursiveMutex>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

#include "notify/ChannelHub.h"
#include "notify/Dispatch.h"
#include "notify/NotificationSettings.h"

namespace storage {
class Connection;
}

// One device as the conditions see it: its name and its event code, given as a fresh code only
// in the pass in which the device had a transition, and why its last reading failed.
struct ConditionDevice {
  QString name;
  int event = 0;
  QString reason;
};

// The continuing code of an event code: what a device's code means in a pass without a
// transition (3 -> 1, 4 -> 2, 5 and 6 -> 0, -100 -> -102, -101 -> -103, -104 -> -105).
int ContinuingEvent(int code);

class TNotifier : public QObject {
  Q_OBJECT
 public:
  // dbPath: the database holding the conditions; deviceListLock guards their loading against
  // list changes on the UI thread.
  TNotifier(QString dbPath, QRecursiveMutex& deviceListLock);
  ~TNotifier() override;

  void SetSettings(const NotificationSettings& s);  // any thread
  NotificationSettings Settings() const;
  bool SendingEnabled() const;

  // End of a pass (polling thread): decides what goes out and hands it to the sender thread;
  // returns at once. pending is emptied when something goes out.
  void Dispatch(QStringList& pending, const std::vector<ConditionDevice>& devices);
  bool Idle() const { return dispatcher_.Idle(); }
  // One more e-mail of these lines to other recipients (the escalation's second list), with
  // the mail account of the settings; nothing when sending is off or either is empty.
  void DispatchTo(const QString& recipients, const QStringList& lines);
  // The webhook, ntfy and Telegram channels; SetSettings hands them their settings.
  channels::ChannelHub& Channels() { return channels_; }
  // Where the channels' failure and recovery notices go (any thread).
  void SetChannelNotice(std::function<void(const QString&)> notice);

 signals:
  // A dispatch failed; detail says why. firstOfRun is true for the first failure after a
  // success, so a face can show it once and stay quiet while the failures repeat.
  void MailSendingFailed(const QString& detail, bool firstOfRun);

 private:
  std::vector<QStringList> EvaluateConditions(const NotificationSettings& s,
                                              const std::vector<ConditionDevice>& devices);
  void OnBatchFinished(bool ok, const QString& detail);

  QString dbPath_;
  QRecursiveMutex& deviceListLock_;
  std::unique_ptr<storage::Connection> db_;  // opened by the dispatching thread on first use
  mutable std::mutex lock_;
  NotificationSettings settings_;
  bool failing_ = false;
  MailDispatcher dispatcher_;
  std::function<void(const QString&)> channelNotice_;  // under lock_
  channels::ChannelHub channels_;
};
