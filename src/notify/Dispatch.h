#pragma once
// The dispatch at the end of a polling pass: which e-mails go out, and the sender thread that
// sends them without holding up the pass.
#include <QObject>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "notify/MailSender.h"
#include "notify/NotificationSettings.h"

// The e-mails of one dispatch, each as its lines. An empty list still connects and logs in
// (conditions were evaluated and none fired).
struct MailBatch {
  std::vector<QStringList> mails;
};

// Decides what one dispatch sends. nullopt when sending is off or no line is pending; the
// pending lines then stay. Otherwise the pending lines are emptied. evaluateConditions runs only
// with the conditions option and gives the e-mails of the fired conditions.
std::optional<MailBatch> BuildDispatch(
    const NotificationSettings& settings, QStringList& pending,
    const std::function<std::vector<QStringList>()>& evaluateConditions);

// Sends the batches in order on a thread of its own, which owns the SMTP session. Destruction
// abandons a batch in progress and joins the thread.
class MailDispatcher : public QObject {
  Q_OBJECT
 public:
  static constexpr size_t kMaxWaiting = 16;

  explicit MailDispatcher(QObject* parent = nullptr);
  ~MailDispatcher() override;

  // Queues a batch; false (and the batch dropped) when kMaxWaiting batches are already waiting.
  bool Submit(const MailAccount& account, MailBatch batch);
  // True when no batch is waiting or being sent.
  bool Idle() const;

 signals:
  // After every batch, on the thread that owns this object. detail is empty on success.
  void BatchFinished(bool ok, const QString& detail);

 private:
  struct Job {
    MailAccount account;
    MailBatch batch;
  };
  void Run();

  MailSender sender_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};
