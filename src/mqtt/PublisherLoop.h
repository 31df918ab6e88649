#pragma once
// The body of the publisher's thread: one libmosquitto client driven by this thread's own poll
// loop (connection, retries with growing waits, the acknowledged record window and the cursor).
// Every libmosquitto callback runs on this thread, inside the read/write calls.
#include <QString>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "mqtt/Inbox.h"
#include "mqtt/MqttStore.h"
#include "mqtt/Publisher.h"

struct mosquitto;

namespace mqtt {

class PublisherLoop {
 public:
  PublisherLoop(MqttSettings settings, QString dbPath, std::function<void(const QString&)> notice,
                PublisherTuning tuning, Inbox& inbox, std::shared_ptr<std::atomic<long long>> acked,
                std::shared_ptr<std::atomic<bool>> connected);
  ~PublisherLoop();
  void Run();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Trouble {
    kNone,
    kConnected,
    kUnreachable,
    kLookup,
    kTls,
    kLogin,
    kRefused,
    kDatabase
  };
  struct Flight {
    int mid;
    long long id;
    bool acked;
  };

  // Connection (PublisherLoop.cpp).
  void StartConnect();
  void Drop(Trouble why, const QString& detail);
  void PumpOnce(int timeoutMs, bool withInbox);
  int NextTimeoutMs() const;
  void Notice(Trouble kind, const QString& detail);
  void Refuse(const QString& problem);
  void OpenStore();
  void Shutdown();
  static void OnConnect(mosquitto* m, void* self, int rc);
  static void OnDisconnect(mosquitto* m, void* self, int rc);
  static void OnPublish(mosquitto* m, void* self, int mid);
  static void OnLog(mosquitto* m, void* self, int level, const char* text);

  // Sending (PublisherSend.cpp).
  void Apply(Inbox::Taken& t);
  void SendPending();
  void SendStates();
  void SendDevices();
  void ClearStale(const std::set<QByteArray>& wanted);
  void Remember(const QByteArray& topic);
  void FillWindow();
  bool Send(const QByteArray& topic, const QByteArray& payload, int qos, bool retain,
            int* mid = nullptr);
  void Acknowledge(int mid);
  void AdvanceCursor();
  void ForgetCleared();

  MqttSettings s_;
  QString dbPath_;
  std::function<void(const QString&)> notice_;
  PublisherTuning tuning_;
  Inbox& inbox_;
  std::shared_ptr<std::atomic<long long>> ackedOut_;
  std::shared_ptr<std::atomic<bool>> connectedOut_;
  QString node_;

  std::optional<MqttStore> store_;
  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  bool justConnected_ = false;
  bool stopping_ = false;
  bool announce_ = false;             // "online" is due
  Trouble pending_ = Trouble::kNone;  // set by a callback, handled after the call returns
  QString pendingDetail_;
  QString lastLogError_;
  Trouble lastNotice_ = Trouble::kNone;
  int retryMs_ = 0;
  Clock::time_point nextAttempt_{};
  Clock::time_point connectDeadline_{};
  Clock::time_point nextDbPoll_{};
  Clock::time_point nextTake_{};

  long long cursor_ = 0;  // highest id acknowledged in order
  long long savedCursor_ = 0;
  long long sentUpTo_ = 0;  // highest id handed to the broker on this connection
  bool moreRows_ = true;
  std::deque<Flight> flights_;
  int offlineMid_ = -1;
  bool offlineAcked_ = false;

  std::map<int, DeviceState> states_;
  std::set<int> dirtyStates_;
  std::map<int, DeviceInfo> devices_;
  bool devicesKnown_ = false;
  bool devicesDirty_ = false;

  // Retained topics on this broker (as stored), the empty messages on their way to clear the
  // ones no longer wanted (topic -> mid), and those the broker acknowledged, to forget.
  std::set<QByteArray> retained_;
  std::map<QByteArray, int> clearing_;
  std::vector<QByteArray> cleared_;
};

}  // namespace mqtt
