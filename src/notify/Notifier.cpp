/*
 * Runs the end-of-pass notification dispatch without any widget. TNotifier keeps a copy of the
 * settings under lock_ and passes each channel's settings on to the ChannelHub. Each dispatch
 * copies the settings out first, then builds a mail batch from the pending lines and the evaluated
 * conditions and submits it to MailDispatcher. BatchFinished and refused submits both end in
 * OnBatchFinished, which uses failing_ to mark the first failure of a run. The conditions database
 * connection is opened lazily by the dispatching thread.
 */
#include "notify/Notifier.h"

#include <QTime>

#include "notify/Conditions.h"
#include "storage/Database.h"

// Codes without a mapping come back unchanged, so 1, -102 and 7 each map to themselves.
int ContinuingEvent(int code) {
  switch (code) {
    case 3:
      return 1;
    case 4:
      return 2;
    case 5:
    case 6:
      return 0;
    case -100:
      return -102;
    case -101:
      return -103;
    case -104:
      return -105;
    default:
      return code;
  }
}

TNotifier::TNotifier(QString dbPath, QRecursiveMutex& deviceListLock)
    : dbPath_(std::move(dbPath)),
      deviceListLock_(deviceListLock),
      channels_([this](const QString& text) {
        // The callback is copied under lock_ and called after the lock is released, so a notice
        // handler may call SetChannelNotice or Settings without deadlocking on the non-recursive
        // mutex.
        std::function<void(const QString&)> tell;
        {
          std::lock_guard<std::mutex> g(lock_);
          tell = channelNotice_;
        }
        if (tell) tell(text);
      }) {
  connect(&dispatcher_, &MailDispatcher::BatchFinished, this, &TNotifier::OnBatchFinished);
}

TNotifier::~TNotifier() = default;

void TNotifier::SetSettings(const NotificationSettings& s) {
  {
    std::lock_guard<std::mutex> g(lock_);
    settings_ = s;
  }
  // The channels are updated outside lock_; a dispatch running at the same time may therefore see
  // new mail settings with old channel settings.
  for (int i = 0; i < channels::kKindCount; ++i)
    channels_.SetSettings(channels::Kind(i), s.channels[size_t(i)]);
}

void TNotifier::SetChannelNotice(std::function<void(const QString&)> notice) {
  std::lock_guard<std::mutex> g(lock_);
  channelNotice_ = std::move(notice);
}

NotificationSettings TNotifier::Settings() const {
  std::lock_guard<std::mutex> g(lock_);
  return settings_;
}

bool TNotifier::SendingEnabled() const {
  return Settings().SendingEnabled();
}

void TNotifier::Dispatch(QStringList& pending, const std::vector<ConditionDevice>& devices) {
  const NotificationSettings s = Settings();
  // The lambda evaluates conditions only if BuildDispatch calls it, using the same settings copy
  // as the batch.
  std::optional<MailBatch> batch =
      BuildDispatch(s, pending, [&] { return EvaluateConditions(s, devices); });
  if (!batch) return;
  MailAccount account;
  account.mail = s.mail;
  account.caFile = s.caFile;
  if (!dispatcher_.Submit(account, std::move(*batch)))
    QMetaObject::invokeMethod(this, [this] {
      OnBatchFinished(false, QStringLiteral("earlier e-mails are still waiting to be sent"));
    });
}

void TNotifier::DispatchTo(const QString& recipients, const QStringList& lines) {
  const NotificationSettings s = Settings();
  if (!s.SendingEnabled() || recipients.trimmed().isEmpty() || lines.isEmpty()) return;
  MailAccount account;
  account.mail = s.mail;
  // Only the recipients are replaced; the host, port, login and CA file still come from the
  // settings.
  account.mail.recipients = recipients;
  account.caFile = s.caFile;
  MailBatch batch;
  batch.mails.push_back(lines);
  if (!dispatcher_.Submit(account, std::move(batch)))
    QMetaObject::invokeMethod(this, [this] {
      OnBatchFinished(false, QStringLiteral("earlier e-mails are still waiting to be sent"));
    });
}

std::vector<QStringList> TNotifier::EvaluateConditions(
    const NotificationSettings& s, const std::vector<ConditionDevice>& devices) {
  // If opening fails, db_ stays null and the next pass tries again; this pass sends no condition
  // mails.
  if (!db_) {
    try {
      db_ = std::make_unique<storage::Connection>(QStringLiteral("NtfConnection"), dbPath_);
    } catch (const storage::DbError&) {
      return {};
    }
  }
  QDateTime now = QDateTime::currentDateTime();
  // Milliseconds are dropped, so 10:15:30.750 becomes 10:15:30.
  now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
  std::vector<ConditionEvent> table;
  if (LoadConditionEventTable(*db_, deviceListLock_, table) == 0) return {};
  QStringList names;
  // Device i goes to row i + 1, because row 0 stands for the header row.
  std::vector<int> rowEvent(devices.size() + 1, 0);  // entry 0 stands for the header row
  std::vector<QString> rowReason(devices.size() + 1);
  for (size_t i = 0; i < devices.size(); ++i) {
    names.append(devices[i].name);
    rowEvent[i + 1] = devices[i].event;
    rowReason[i + 1] = devices[i].reason;
  }
  return ::EvaluateConditions(table, names, rowEvent, now, s.grouping, rowReason);
}

void TNotifier::OnBatchFinished(bool ok, const QString& detail) {
  if (ok) {
    failing_ = false;
    return;
  }
  // A run of fail, fail, success, fail reports first as true, false, then true again.
  const bool first = !failing_;
  failing_ = true;
  emit MailSendingFailed(detail, first);
}
