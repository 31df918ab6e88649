#pragma once
// The logger's core: the device list, the live state of every device (keyed by sensor id), the
// evaluation of readings, transition and periodic records, pending notification lines and their
// dispatch, redirect frames, and the polling and redirection threads. No widgets: the desktop
// program and the service both run it and only observe it.
//
// Threads: the polling lanes call ApplyReading, ShowStatus and EndOfPass, several at once (one
// EndOfPass at a time); the redirection thread
// TakeSaveRows and AfterSave; the web server's threads Values and Status; the owner's thread
// everything else. Every call holds the core's lock briefly and never waits for a window.
#include <QRecursiveMutex>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "acquisition/AcquisitionHost.h"
#include "acquisition/RecordStore.h"
#include "core/CoreObserver.h"
#include "notify/Channels.h"
#include "notify/Escalation.h"
#include "web/LiveSource.h"

class TDeviceReader;
class TRedirect;
class TNotifier;
struct RedirectOptions;
struct ProtocolWorkers;
class TickSource;

// How the core's threads are made (tests give workers and ticks of their own).
struct CoreThreads {
  std::function<std::unique_ptr<TDeviceReader>(IAcquisitionHost&, std::mutex&, RecordStore&)>
      reader;
  std::function<std::unique_ptr<TRedirect>(IAcquisitionHost&, RecordStore&)> redirect;
};

class LoggerCore : public IAcquisitionHost, public web::LiveSource {
 public:
  // dbPath: the database; threads: null members make the standard threads.
  LoggerCore(QString dbPath, CoreThreads threads = {});
  ~LoggerCore() override;
  LoggerCore(const LoggerCore&) = delete;
  LoggerCore& operator=(const LoggerCore&) = delete;

  void AddObserver(CoreObserver* o);
  void RemoveObserver(CoreObserver* o);
  TNotifier& Notifier() { return *notifier_; }
  RecordStore& Records() { return records_; }
  // Guards device list changes and maintenance against the loading of notification conditions.
  QRecursiveMutex& DeviceListLock() { return deviceListLock_; }

  // The device list, in list order. Every device keeps its own state across a new list; a new
  // device starts as never read; a device no longer listed is forgotten.
  void SetDevices(std::vector<DeviceRecord> devices);
  std::vector<DeviceRecord> Devices() const;
  // The devices whose rows break the device dialog's rules: they are listed but not read.
  // Each as "name": what is wrong.
  QStringList RefusedDevices() const;
  std::vector<DeviceView> Views() const;
  std::optional<DeviceView> View(int sensorId) const;

  // Starts communication after the start checks; returns the refusing message or empty. A
  // refusal is also kept as the reason logging is off (NotLoggingReason) and told as a notice.
  // retryBackoffMaxSeconds: the longest period of a device that does not answer.
  QString Start(int pauseSeconds, int saveSeconds, int commTimeoutSeconds,
                int retryBackoffMaxSeconds = 60, const QStringList& tcpKeepOpen = {});
  void Stop();
  bool Running() const;
  // The notice key of "not logging: <reason>" and "logging again".
  static constexpr const char* kLoggingNotice = "logging";
  // Communication stays off (it stops if it ran) for this reason, told to every face as a
  // notice "not logging: <reason>" and kept until a Start succeeds.
  void HoldLogging(const QString& reason);
  // Why logging is off though it should run: the last refusal or HoldLogging's reason; empty
  // while logging runs and after a plain Stop.
  QString NotLoggingReason() const;

  // The polling thread's progress: it beats at every device step (DeviceAt, ApplyReading) and
  // before every wait (EndOfPass), so while it runs the time since the last beat stays below
  // ProgressBound unless it hangs.
  struct Progress {
    bool running = false;  // communication runs over at least one device
    std::chrono::steady_clock::duration sinceBeat{};
    std::chrono::seconds bound{};  // ProgressBound of the running intervals
    bool Healthy() const { return !running || sinceBeat <= bound; }
  };
  Progress PollerProgress(
      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;
  // The longest legitimate gap between beats: a wait (one reading interval) and a device step
  // (a connect and up to three requests, each bounded by the comm timeout), with room for
  // database writes that wait for a busy file.
  static std::chrono::seconds ProgressBound(int pauseSeconds, int commTimeoutSeconds);
  // Stops communication and ends every thread; safe to call twice.
  void Shutdown();
  // A notice for the faces (also used by the faces' own helpers, such as the web server).
  void Notice(const QString& key, const QString& text);

  // IAcquisitionHost
  int DeviceCount() const override;
  bool DeviceAt(int index, DeviceRecord& out) override;
  bool CurrentRecord(int sensorId, DeviceRecord& out) override;
  void ShowStatus(const DeviceRecord& rec, const QString& text) override;
  bool ApplyReading(const DeviceRecord& rec, const Reading& r, const QDateTime& t,
                    TransitionRecord& transition) override;
  void ClearLiveColumns() override;
  void EndOfPass(const QDateTime& lastReading) override;
  std::vector<RowReading> TakeSaveRows() override;
  void AfterSave(const QDateTime& saveTime) override;

  // web::LiveSource
  web::LiveValues Values() const override;
  web::LoggerStatus Status() const override;
  web::LoggerMetrics Metrics() const override;

  // Alarms: the notification delay in minutes by sensor id (absent: none; SetDevices reads them
  // from the table alarm_delay), and the
  // acknowledgement of a device's current alarm, which ends its repeats and escalation.
  void SetAlarmDelays(std::map<int, int> minutesBySensor);
  // The alarms the devices were in when the logging last stopped (their newest records), so
  // that their repeats and escalation go on from their beginning (Escalation::Resume). Start
  // calls it once, before the first reading.
  void ResumeOpenAlarms();
  void AlarmAcknowledged(int sensorId);
  // The clock of the repeats and escalation (tests give their own before starting).
  void SetAlarmClock(alarms::Escalation::Clock clock);

  // The redirect frames sent and failed so far (tests and benchmarks).
  TRedirect* Redirect() { return redirect_.get(); }

 private:
  struct Live {
    DeviceRecord record;  // the device as the list has it now
    DeviceAlarmState alarm;
    DeviceView view;
    bool readSinceStart = false;
    // The event code the notification conditions see: the device's own, except that an alarm
    // within its delay is not seen until the delay has passed (and then as fresh).
    int shownEvent = 0;
    bool freshNotice = false;  // shownEvent is fresh in this pass
    QString refused;           // why the row cannot be read; empty when it can
    std::chrono::steady_clock::time_point stepStart;
    double stepSeconds = -1.0;    // the last step's duration; negative before the first
    uint64_t failedReadings = 0;  // since the program started
  };
  template <typename F>
  void Tell(F f);
  void OnRecordNotice(const RecordNotice& n);
  void MailLine(const QString& text);
  void DrainAtEnd();
  void Beat() { lastBeat_ = std::chrono::steady_clock::now(); }  // lock_ held
  void TimeStep(Live& l, const Reading& r);
  void KeepReason(const QString& reason);
  void NoteTransition(int sensorId, int code, const QString& line);  // lock_ held
  void ToChannels(int sensorId, int event, const QString& text);     // lock_ held
  void ShowFresh(int sensorId, int code);                            // lock_ held
  QStringList DueAlarmLines(const alarms::EscalationSettings& s, QStringList& second);

  // What the end may spend writing records that still wait.
  static constexpr std::chrono::milliseconds kEndDrainBudget{1000};

  QString dbPath_;
  QRecursiveMutex deviceListLock_;
  RecordStore records_;
  std::unique_ptr<TNotifier> notifier_;

  mutable std::mutex lock_;  // everything below
  std::vector<DeviceRecord> devices_;
  std::map<int, Live> live_;
  QStringList pending_;
  std::map<int, int> delays_;
  std::vector<channels::Message> channelOut_;  // for the channels at the end of the pass
  alarms::Escalation escalation_{[] { return QDateTime::currentDateTime(); }};
  bool running_ = false;
  int pauseSeconds_ = 10;
  int commTimeoutSeconds_ = 20;
  QDateTime lastPass_;
  QString notLogging_;
  std::chrono::steady_clock::time_point lastBeat_;
  uint64_t passes_ = 0;
  uint64_t saves_ = 0;
  std::chrono::steady_clock::time_point saveStart_;
  double saveSeconds_ = -1.0;

  std::mutex observersLock_;
  std::vector<CoreObserver*> observers_;

  std::unique_ptr<TRedirect> redirect_;
  std::unique_ptr<TDeviceReader> reader_;
  bool shutDown_ = false;
  bool alarmsResumed_ = false;
};
