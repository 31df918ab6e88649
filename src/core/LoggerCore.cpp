/*
 * Sits between the polling and redirection threads and the faces that observe them. Under lock_ it
 * keeps one Live entry per sensor id. SetDevices rebuilds the entries but keeps each listed
 * device's state. DeviceAt and ApplyReading time each step and turn readings into views and alarm
 * transitions. EndOfPass gathers the pass's mail lines and channel messages and dispatches them
 * outside the lock. TakeSaveRows and AfterSave serve the periodic save. Observers are told through
 * Tell under a separate lock. Shutdown stops and joins both threads before writing any records
 * that still wait.
 */
#include "core/LoggerCore.h"

#include "acquisition/Devicereader.h"
#include "acquisition/Redir.h"
#include "acquisition/RedirSave.h"
#include "devices/DeviceList.h"
#include "devices/DeviceValidation.h"
#include "notify/AlarmAcks.h"
#include "notify/Conditions.h"
#include "notify/Notifier.h"
#include "storage/Database.h"

namespace {

// Copies only the descriptive columns. The reading fields of the view stay as they are, so a
// device's last reading survives a new list.
void DescribeDevice(DeviceView& v, const DeviceRecord& rec) {
  v.sensorId = rec[kSensorId].toInt();
  v.name = rec.name();
  v.units = rec[kUnits];
  v.measurementType = rec[kMeasurementType];
  v.displayingFormat = rec[kDisplayingFormat];
}

std::unique_ptr<TRedirect> StandardRedirect(IAcquisitionHost& host, const QString& dbPath,
                                            RecordStore& store) {
  RedirectOptions o;
  o.store = &store;
  return std::make_unique<TRedirect>(host, dbPath, o);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

LoggerCore::LoggerCore(QString dbPath, CoreThreads threads)
    : dbPath_(std::move(dbPath)), notifier_(std::make_unique<TNotifier>(dbPath_, deviceListLock_)) {
  records_.SetNotice([this](const RecordNotice& n) { OnRecordNotice(n); });
  notifier_->SetChannelNotice(
      [this](const QString& text) { Notice(QStringLiteral("channels"), text); });
  // The redirect thread is made first because the reader is given its acquisition mutex. A null
  // factory in threads gives the standard thread.
  redirect_ = threads.redirect ? threads.redirect(*this, records_)
                               : StandardRedirect(*this, dbPath_, records_);
  std::mutex& m = redirect_->AcquisitionMutex();
  reader_ = threads.reader
                ? threads.reader(*this, m, records_)
                : std::make_unique<TDeviceReader>(*this, dbPath_, m, MakeProtocolWorkers,
                                                  TDeviceReader::kDefaultLanes, nullptr, &records_,
                                                  true);
}

LoggerCore::~LoggerCore() {
  notifier_->SetChannelNotice(nullptr);  // the channels' threads outlive the observers
  Shutdown();
}

void LoggerCore::AddObserver(CoreObserver* o) {
  std::lock_guard<std::mutex> g(observersLock_);
  observers_.push_back(o);
}

void LoggerCore::RemoveObserver(CoreObserver* o) {
  std::lock_guard<std::mutex> g(observersLock_);
  // Removes every occurrence, so an observer added twice is dropped completely.
  std::erase(observers_, o);
}

template <typename F>
void LoggerCore::Tell(F f) {
  std::lock_guard<std::mutex> g(observersLock_);
  // observersLock_ is held while each callback runs and is not recursive, so a callback must not
  // call AddObserver or RemoveObserver.
  for (CoreObserver* o : observers_) f(*o);
}

void LoggerCore::Notice(const QString& key, const QString& text) {
  Tell([&](CoreObserver& o) { o.OnNotice(key, text); });
}

namespace {

// kStored leaves the switch for the messages below: count 0 means nothing was lost, otherwise
// count is the number lost.
QString RecordNoticeText(const RecordNotice& n) {
  switch (n.kind) {
    case RecordNotice::kFailing:
      return QStringLiteral(
                 "The database cannot be written (%1); %2 records wait and are "
                 "written once it works again.")
          .arg(n.error)
          .arg(n.count);
    case RecordNotice::kDropping:
      return QStringLiteral(
                 "The database has not been written for too long: the oldest waiting "
                 "records are being lost (%1 so far).")
          .arg(n.count);
    case RecordNotice::kStored:
      break;
  }
  if (n.count == 0)
    return QStringLiteral("The database is written again; the waiting records are stored.");
  return QStringLiteral(
             "The database is written again; the waiting records are stored, but %1 "
             "records were lost while it could not be written.")
      .arg(n.count);
}

}  // namespace

void LoggerCore::OnRecordNotice(const RecordNotice& n) {
  const QString text = RecordNoticeText(n);
  Notice(QStringLiteral("database"), text);
  if (n.kind == RecordNotice::kStored && n.count == 0) return;  // good news needs no mail
  // Failures, losses, and recoveries that lost records are also queued for mail and the channels.
  MailLine(text);
}

void LoggerCore::MailLine(const QString& text) {
  QDateTime now = QDateTime::currentDateTime();
  // Milliseconds are cut, e.g. 10:15:42.731 becomes 10:15:42, so the line shows whole seconds.
  now = now.addMSecs(-now.time().msec());
  std::lock_guard<std::mutex> g(lock_);
  // The channel message is queued whether or not mail sending is on. EndOfPass posts it.
  channelOut_.push_back({channels::kNotice, QString(), text, now});
  if (!notifier_->SendingEnabled()) return;
  // Mail lines wait in pending_ until the next EndOfPass dispatches them.
  pending_.append(DateTimeText(now) + QLatin1String("   Climora  -  ") + text);
}

// At the end the threads are gone: what still waits is written now, within a bound, and what
// cannot be written is told as lost with its count.
void LoggerCore::DrainAtEnd() {
  const size_t untold = records_.LostUntold();
  // With nothing waiting and no loss still to report, no connection is opened.
  if (records_.Waiting() == 0 && untold == 0) return;
  size_t left = records_.Waiting();
  QString error;
  try {
    storage::Connection db(QStringLiteral("DBConnectionFinal"), dbPath_);
    // Drain writes until kEndDrainBudget has passed and returns how many records are left. A
    // DbError leaves left at the full waiting count.
    left = records_.Drain(db, std::chrono::steady_clock::now() + kEndDrainBudget);
  } catch (const storage::DbError& e) {
    error = e.message();
  }
  if (left == 0 && untold == 0) return;
  QString text = QStringLiteral("%1 records could not be written before the end and are lost.")
                     .arg(left + records_.LostUntold());
  if (!error.isEmpty()) text += QStringLiteral(" (%1)").arg(error);
  Notice(QStringLiteral("database"), text);
}

void LoggerCore::SetDevices(std::vector<DeviceRecord> devices) {
  std::map<int, int> delays;
  try {
    storage::Connection db(QStringLiteral("AlarmDelayConnection"), dbPath_);
    // Delays are read before lock_ is taken, so the database query never holds up the polling
    // callbacks.
    for (const auto& [id, minutes] : alarms::AllDelays(db)) delays[id] = minutes;
  } catch (const storage::DbError&) {
    // no delays: every alarm is notified at once, as without the table
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    delays_ = std::move(delays);
    std::map<int, Live> kept;
    for (const DeviceRecord& rec : devices) {
      const int id = rec[kSensorId].toInt();
      auto it = live_.find(id);
      // A known id keeps its alarm state, view, timings and counters. A new id starts from a fresh
      // Live.
      Live l = it != live_.end() ? it->second : Live{};
      l.record = rec;
      DescribeDevice(l.view, rec);
      // A row that fails validation stays listed, and its status shows why it is not read.
      // DeviceAt and CurrentRecord then refuse it.
      l.refused = ValidateDeviceRecord(rec).message;
      if (!l.refused.isEmpty()) l.view.statusText = QStringLiteral("Not read: ") + l.refused;
      kept[id] = std::move(l);
    }
    // Replacing the whole map drops the entries of ids no longer listed.
    live_ = std::move(kept);
    devices_ = std::move(devices);
  }
  // Observers are told after lock_ is released. RefusedDevices then takes lock_ on its own.
  Tell([](CoreObserver& o) { o.OnDevicesChanged(); });
  const QStringList refused = RefusedDevices();
  if (!refused.isEmpty())
    Notice(QStringLiteral("devices"),
           QStringLiteral("%1 of the devices cannot be read until their settings are mended: %2")
               .arg(refused.size())
               .arg(refused.join(QLatin1Char(' '))));
}

QStringList LoggerCore::RefusedDevices() const {
  std::lock_guard<std::mutex> g(lock_);
  QStringList out;
  for (const DeviceRecord& rec : devices_) {
    // live_.at relies on SetDevices having made an entry for every listed id.
    const Live& l = live_.at(rec[kSensorId].toInt());
    if (!l.refused.isEmpty()) out.append(QStringLiteral("\"%1\": %2").arg(rec.name(), l.refused));
  }
  return out;
}

std::vector<DeviceRecord> LoggerCore::Devices() const {
  std::lock_guard<std::mutex> g(lock_);
  return devices_;
}

std::vector<DeviceView> LoggerCore::Views() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<DeviceView> out;
  out.reserve(devices_.size());
  for (const DeviceRecord& rec : devices_) out.push_back(live_.at(rec[kSensorId].toInt()).view);
  return out;
}

std::optional<DeviceView> LoggerCore::View(int sensorId) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = live_.find(sensorId);
  if (it == live_.end()) return std::nullopt;
  return it->second.view;
}

QString LoggerCore::Start(int pauseSeconds, int saveSeconds, int commTimeoutSeconds,
                          int retryBackoffMaxSeconds, const QStringList& tcpKeepOpen) {
  const QString err = devicelist::StartCheck(Devices(), pauseSeconds, saveSeconds);
  if (!err.isEmpty()) {
    // A refused start is kept as the reason and returned without touching the threads.
    KeepReason(err);
    return err;
  }
  bool mended = false;
  if (!alarmsResumed_) {  // the first start of this run
    alarmsResumed_ = true;
    ResumeOpenAlarms();
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // A Start while already running changes nothing and returns success. The intervals given are
    // ignored.
    if (running_) return {};
    running_ = true;
    pauseSeconds_ = pauseSeconds;
    commTimeoutSeconds_ = commTimeoutSeconds;
    // mended is true when a reason was kept from an earlier refusal or hold, so a "logging again"
    // notice follows.
    mended = !notLogging_.isEmpty();
    notLogging_.clear();
    // The beat is reset so the time spent stopped does not count against ProgressBound.
    Beat();
    for (auto& [id, l] : live_) l.readSinceStart = false;  // a save stores fresh readings only
  }
  reader_->StartReading(pauseSeconds, commTimeoutSeconds, retryBackoffMaxSeconds, tcpKeepOpen);
  redirect_->StartRedirect(saveSeconds);
  Tell([](CoreObserver& o) { o.OnRunningChanged(true); });
  if (mended) Notice(QLatin1String(kLoggingNotice), QStringLiteral("logging again"));
  return {};
}

void LoggerCore::HoldLogging(const QString& reason) {
  // Stop leaves notLogging_ as it is, and the reason is set after it, so the reason stays until a
  // Start clears it.
  Stop();
  KeepReason(reason);
}

void LoggerCore::KeepReason(const QString& reason) {
  {
    std::lock_guard<std::mutex> g(lock_);
    notLogging_ = reason;
  }
  Notice(QLatin1String(kLoggingNotice), QStringLiteral("not logging: ") + reason);
}

QString LoggerCore::NotLoggingReason() const {
  std::lock_guard<std::mutex> g(lock_);
  return notLogging_;
}

LoggerCore::Progress LoggerCore::PollerProgress(std::chrono::steady_clock::time_point now) const {
  std::lock_guard<std::mutex> g(lock_);
  // running is reported false with an empty device list, because then no step beats.
  return {running_ && !devices_.empty(), now - lastBeat_,
          ProgressBound(pauseSeconds_, commTimeoutSeconds_)};
}

std::chrono::seconds LoggerCore::ProgressBound(int pauseSeconds, int commTimeoutSeconds) {
  constexpr int kLinkWaitsPerStep = 4;  // connect, and three reads for derived humidity
  // The bound is pause + 4 × timeout + room for database waits. For example, pause 10 and timeout
  // 20 give 10 + 80 seconds plus that room.
  constexpr int kDatabaseRoom = 2 * storage::kBusyTimeoutMs / 1000;
  return std::chrono::seconds(pauseSeconds + kLinkWaitsPerStep * commTimeoutSeconds +
                              kDatabaseRoom);
}

void LoggerCore::Stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!running_) return;
    running_ = false;
  }
  // The threads are stopped after lock_ is released, because their callbacks, such as
  // ApplyReading, take lock_.
  redirect_->StopRedirect();
  reader_->StopReading();
  Tell([](CoreObserver& o) { o.OnRunningChanged(false); });
}

bool LoggerCore::Running() const {
  std::lock_guard<std::mutex> g(lock_);
  return running_;
}

void LoggerCore::Shutdown() {
  // shutDown_ makes a second call, such as the destructor's after an explicit Shutdown, return at
  // once.
  if (shutDown_) return;
  shutDown_ = true;
  Stop();
  // Both threads are told to end before either is joined.
  redirect_->Terminate();
  reader_->Terminate();
  reader_->Join();
  redirect_->Join();
  reader_.reset();
  redirect_.reset();
  // Records are drained only after both threads are gone, so no thread adds to them while the
  // final connection writes.
  DrainAtEnd();
}

int LoggerCore::DeviceCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return int(devices_.size());
}

bool LoggerCore::DeviceAt(int index, DeviceRecord& out) {
  std::lock_guard<std::mutex> g(lock_);
  // Beat comes before the index check, so a call past the end of the list still counts as
  // progress.
  Beat();
  if (index < 0 || index >= int(devices_.size())) return false;
  out = devices_[size_t(index)];
  Live& l = live_.at(out[kSensorId].toInt());
  // stepStart marks the start of this device's step. TimeStep ends the step when the reading
  // arrives.
  l.stepStart = lastBeat_;
  return l.refused.isEmpty();  // a refused row is not read
}

bool LoggerCore::CurrentRecord(int sensorId, DeviceRecord& out) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = live_.find(sensorId);
  // Unknown ids and refused ids both give false.
  if (it == live_.end() || !it->second.refused.isEmpty()) return false;
  out = it->second.record;
  return true;
}

void LoggerCore::ShowStatus(const DeviceRecord& rec, const QString& text) {
  const int id = rec[kSensorId].toInt();
  Tell([&](CoreObserver& o) { o.OnStatus(id, text); });
}

bool LoggerCore::ApplyReading(const DeviceRecord& rec, const Reading& r, const QDateTime& t,
                              TransitionRecord& transition) {
  const int id = rec[kSensorId].toInt();
  DeviceView view;
  EvaluationResult res;
  DeviceRecord current;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = live_.find(id);
    Beat();
    if (it == live_.end()) return false;  // left the list while it was being read
    Live& l = it->second;
    TimeStep(l, r);
    current = l.record;  // its limits as they are now, after an edit during the read
    const int stateBefore = l.alarm.state;
    res = EvaluateReading(l.alarm, current, r, t);
    // res.pending means a transition record is due. Its line goes to NoteTransition with the
    // reading's failure reason attached.
    if (res.pending)
      NoteTransition(id, res.transition.code,
                     LineWithReason(res.notificationLine, res.transition.code, r.reason));
    else if (stateBefore >= 3 && l.alarm.state != stateBefore)
      escalation_.Ended(id);  // an error left without a record
    escalation_.Read(id);
    // shownEvent follows the alarm's event only when escalation_ does not hold the id. A held id
    // keeps the older value.
    if (!escalation_.Held(id)) l.shownEvent = l.alarm.event;
    l.view.statusText = res.statusText;
    l.view.timeText = res.timeText;
    l.view.time = t;
    l.view.value = l.alarm.value;
    l.view.error = r.error;
    l.view.reason = r.reason;
    l.view.state = l.alarm.state;
    l.view.read = true;
    l.readSinceStart = true;
    // The view is copied under the lock, so observers receive a consistent snapshot after the lock
    // is released.
    view = l.view;
  }
  transition = {id, res.transition.code, res.transition.alarm, res.transition.value, res.pending};
  // A redirect frame is queued only for a device with a redirect IP, and it uses the record as it
  // is now.
  if (!current[kRedirectIp].isEmpty() && redirect_)
    redirect_->EnqueueRedirect(
        {res.redirectText, current[kRedirectIp], current[kRedirectPort].toInt()});
  // res.pending tells the observers whether this reading produced a transition record.
  Tell([&](CoreObserver& o) { o.OnReading(view, res.pending); });
  return true;
}

// The step that DeviceAt began for this device ends with its reading (lock_ held).
void LoggerCore::TimeStep(Live& l, const Reading& r) {
  // Every failed reading is counted, even one without a step start.
  if (r.error != 0) ++l.failedReadings;
  // With no step start, either because DeviceAt did not begin the step or because it was already
  // timed, stepSeconds stays as it was.
  if (l.stepStart == std::chrono::steady_clock::time_point{}) return;
  // For example, DeviceAt at 100.0 s and the reading's beat at 102.5 s give stepSeconds 2.5.
  l.stepSeconds = Seconds(lastBeat_ - l.stepStart);
  l.stepStart = {};
}

void LoggerCore::ClearLiveColumns() {
  Tell([](CoreObserver& o) { o.OnLiveCleared(); });
}

void LoggerCore::EndOfPass(const QDateTime& lastReading) {
  QStringList pending;
  QStringList second;
  std::vector<ConditionDevice> devices;
  // Settings are taken from notifier_ before lock_ is taken.
  const NotificationSettings settings = notifier_->Settings();
  {
    std::lock_guard<std::mutex> g(lock_);
    Beat();
    ++passes_;
    lastPass_ = lastReading;
    // Due alarm lines join the batch only when sending is on. second collects the lines for the
    // second recipients.
    const QStringList due = DueAlarmLines(settings.escalation, second);
    if (settings.SendingEnabled()) pending_.append(due);
    // The swap empties pending_, so lines added during dispatch start a new batch.
    pending.swap(pending_);
    for (const DeviceRecord& rec : devices_) {
      Live& l = live_.at(rec[kSensorId].toInt());
      // A notice that is fresh in this pass is passed as it is. Otherwise the event goes through
      // ContinuingEvent. freshNotice is then reset for the next pass.
      const int event = l.freshNotice ? l.shownEvent : ContinuingEvent(l.shownEvent);
      devices.push_back({rec.name(), event, l.view.reason});
      l.freshNotice = false;
    }
  }
  // Dispatch runs outside lock_, so the polling lanes are not held up while mail is sent.
  notifier_->Dispatch(pending, devices);
  notifier_->DispatchTo(settings.escalation.secondRecipients, second);
  std::vector<channels::Message> out;
  {
    std::lock_guard<std::mutex> g(lock_);
    out.swap(channelOut_);
  }
  for (const channels::Message& m : out) notifier_->Channels().Post(m);
  if (!pending.isEmpty()) {  // nothing went out: the lines wait for the next pass
    std::lock_guard<std::mutex> g(lock_);
    // Unsent lines go ahead of those queued meanwhile, so their order is kept.
    pending_ = pending + pending_;
  }
  Tell([&](CoreObserver& o) { o.OnEndOfPass(lastReading); });
}

std::vector<RowReading> LoggerCore::TakeSaveRows() {
  std::lock_guard<std::mutex> g(lock_);
  // saveStart_ times the save until AfterSave reports it.
  saveStart_ = std::chrono::steady_clock::now();
  std::vector<RowReading> rows;
  for (const DeviceRecord& rec : devices_) {
    const Live& l = live_.at(rec[kSensorId].toInt());
    if (!l.readSinceStart) continue;  // nothing read since Start: nothing to store
    // Each row carries the current value and a status built from the last error and the alarm
    // state.
    rows.push_back({l.view.sensorId, l.view.value, PeriodicStatus(l.view.error, l.alarm.state)});
  }
  return rows;
}

void LoggerCore::AfterSave(const QDateTime& saveTime) {
  {
    std::lock_guard<std::mutex> g(lock_);
    ++saves_;
    saveSeconds_ = Seconds(std::chrono::steady_clock::now() - saveStart_);
  }
  Tell([&](CoreObserver& o) { o.OnSaved(saveTime); });
}

web::LiveValues LoggerCore::Values() const {
  std::lock_guard<std::mutex> g(lock_);
  web::LiveValues v;
  for (const DeviceRecord& rec : devices_) {
    const Live& l = live_.at(rec[kSensorId].toInt());
    v.values.push_back(l.view.value);
    v.states.push_back(l.alarm.state);
  }
  return v;
}

web::LoggerStatus LoggerCore::Status() const {
  std::lock_guard<std::mutex> g(lock_);
  web::LoggerStatus s{running_, pauseSeconds_, lastPass_, notLogging_, {}};
  for (const DeviceRecord& rec : devices_) {
    const DeviceView& v = live_.at(rec[kSensorId].toInt()).view;
    s.devices.push_back({v.sensorId, v.name, v.statusText, v.reason});
  }
  return s;
}

web::LoggerMetrics LoggerCore::Metrics() const {
  web::LoggerMetrics m;
  // The waiting count is read before lock_ is taken.
  m.waitingRecords = records_.Waiting();
  std::lock_guard<std::mutex> g(lock_);
  m.running = running_;
  m.passes = passes_;
  m.saves = saves_;
  m.saveSeconds = saveSeconds_;
  for (const DeviceRecord& rec : devices_) {
    const Live& l = live_.at(rec[kSensorId].toInt());
    // stepSeconds stays negative until a first step has been timed.
    m.devices.push_back({l.view.sensorId, l.view.name, l.view.read, l.view.value, l.view.error,
                         l.view.state, l.stepSeconds, l.failedReadings});
  }
  return m;
}
