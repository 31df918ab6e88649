/*
 * Stands in for the logger's core and its protocol links so the polling and redirection threads
 * can run without a window or real devices. TestHost takes the device rows, evaluates each reading
 * under its own mutex as it arrives, mirrors the result into its live tables, and keeps every call
 * it received (shown statuses, applied readings, pass ends, saves) for the tests to inspect
 * through Read. FakeModbus and FakeYdn answer register and field reads from maps filled by the
 * test, and FakeModbus can also hold a read until it is released or aborted. TempDatabase gives
 * each test its own schema-ready database file, and DeadTarget gives a port where a TCP connect
 * hangs.
 */
#pragma once
// Test peers of the polling and redirection threads: a host that evaluates readings at once
// (no window), protocol workers that answer from a table, and a device record builder.
#include <QDateTime>
#include <QTemporaryDir>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "acquisition/AcquisitionHost.h"
#include "acquisition/DevicereaderLinks.h"
#include "acquisition/Evaluation.h"
#include "acquisition/LiveTables.h"
#include "acquisition/Redir.h"
#include "acquisition/RedirSave.h"
#include "devices/DeviceTable.h"
#include "storage/Database.h"
#include "storage/Schema.h"

#ifdef __linux__
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QTcpSocket>
#endif

// A Modbus TCP temperature device: "I", "0.0", limits 20/30, hysteresis 1.
inline DeviceRecord MakeDevice(const QString& name, int id, int reg = 0) {
  // Every field is first filled from the table below, in field order, and then the name, register
  // and sensor id are overwritten, so two devices built here differ only in those three fields.
  DeviceRecord r;
  const char* values[kDeviceFieldCount] = {
      "",          "Ethernet", "Modbus TCP", "Temperature", "",     "I",    "0.0", "C",
      "30",        "20",       "1",          "No use",      "9600", "NONE", "8",   "1",
      "127.0.0.1", "1502",     "1",          "T1",          "",     ""};
  for (int i = 0; i < kDeviceFieldCount; ++i) r[i] = QString::fromLatin1(values[i]);
  r[kName] = name;
  r[kRegister] = QString::number(reg);
  r[kSensorId] = QString::number(id);
  return r;
}

// Evaluates every reading directly, as the logger's core does, and records what the threads
// asked for. Rows are list positions + 1; the live tables mirror each row's state for checks.
class TestHost : public IAcquisitionHost {
 public:
  // text and value end up as the evaluation's status text and the alarm state's value, not the raw
  // reading's; reason is kept from the raw reading.
  struct Applied {
    int row;
    QString text;
    double value;
    QDateTime t;
    EvaluationResult res;
    QString reason;
  };

  explicit TestHost(std::vector<DeviceRecord> rows) { devices.Assign(std::move(rows)); }

  int DeviceCount() const override { return devices.DeviceCount(); }
  // Rows are 1-based, so list index 0 is row 1. Past the end this returns false; while closing it
  // also returns false, although out has already been filled.
  bool DeviceAt(int index, DeviceRecord& out) override {
    std::lock_guard<std::mutex> g(m);
    if (!devices.HasRow(index + 1)) return false;
    out = devices.Row(index + 1);
    return !closing;
  }
  // RowOf takes m itself, and onShow is called before m is locked, so a callback can call Read or
  // AppliedCount without blocking on the non-recursive mutex.
  void ShowStatus(const DeviceRecord& rec, const QString& text) override {
    const int row = RowOf(rec);
    if (onShow) onShow(row);
    std::lock_guard<std::mutex> g(m);
    shown.emplace_back(row, text);
  }
  // Returns false for a record whose sensor id matches no row (RowOf gives 0) and while closing.
  // Otherwise the reading is evaluated against that row's alarm state, and the live tables, the
  // error code, the transition record and the redirect queue are all updated under one lock;
  // onApply runs only after the lock is released.
  bool ApplyReading(const DeviceRecord& rec, const Reading& r, const QDateTime& t,
                    TransitionRecord& tr) override {
    const int row = RowOf(rec);
    if (row == 0 || closing) return false;
    Applied a{row, r.statusText, r.value, t, {}, r.reason};
    {
      std::lock_guard<std::mutex> g(m);
      DeviceAlarmState& st = states[size_t(row)];
      a.res = EvaluateReading(st, rec, r, t);
      a.text = a.res.statusText;
      a.value = st.value;
      live.rowValue[size_t(row)] = st.value;
      live.rowStatus[size_t(row)] = st.state;
      live.rowEvent[size_t(row)] = st.event;
      errors[size_t(row)] = r.error;
      tr = {rec[kSensorId].toInt(), a.res.transition.code, a.res.transition.alarm,
            a.res.transition.value, a.res.pending};
      applied.push_back(a);
      // A record is queued only when a TRedirect is attached and the row has a redirect IP, with
      // the evaluation's redirect text and the row's port.
      if (redirect && !rec[kRedirectIp].isEmpty())
        redirect->EnqueueRedirect(
            {a.res.redirectText, rec[kRedirectIp], rec[kRedirectPort].toInt()});
    }
    if (onApply) onApply(row);
    return true;
  }
  // One entry per row from 1 up to RowCount() - 1. Seven rows give seven entries, as the periodic
  // save tests expect, so RowCount() is one past the last row. The status comes from
  // PeriodicStatus, which returns the row's error code when it is set and its state otherwise.
  std::vector<RowReading> TakeSaveRows() override {
    std::lock_guard<std::mutex> g(m);
    std::vector<RowReading> out;
    for (int row = 1; row < devices.RowCount(); ++row)
      out.push_back({devices.Row(row)[kSensorId].toInt(), live.rowValue[size_t(row)],
                     PeriodicStatus(errors[size_t(row)], live.rowStatus[size_t(row)])});
    return out;
  }
  void ClearLiveColumns() override {
    std::lock_guard<std::mutex> g(m);
    ++clears;
  }
  void EndOfPass(const QDateTime& last) override {
    std::lock_guard<std::mutex> g(m);
    // appliedSoFar lets a test check that a pass ended right after its own last reading.
    passEnds.push_back({last, applied.size()});
  }
  void AfterSave(const QDateTime& saveTime) override {
    std::lock_guard<std::mutex> g(m);
    saves.push_back(saveTime);
  }

  // Linear search by sensor id. With duplicate ids the first row wins, and an unknown id gives 0.
  int RowOf(const DeviceRecord& rec) {
    std::lock_guard<std::mutex> g(m);
    for (int row = 1; row < devices.RowCount(); ++row)
      if (devices.Row(row)[kSensorId] == rec[kSensorId]) return row;
    return 0;
  }
  // f runs with m held, so it must not call AppliedCount, RowOf or any other method that locks m,
  // or it deadlocks.
  template <typename T>
  T Read(const std::function<T()>& f) {
    std::lock_guard<std::mutex> g(m);
    return f();
  }
  size_t AppliedCount() {
    return Read<size_t>([&] { return applied.size(); });
  }
  size_t PassCount() {
    return Read<size_t>([&] { return passEnds.size(); });
  }
  size_t SaveCount() {
    return Read<size_t>([&] { return saves.size(); });
  }

  struct PassEnd {
    QDateTime last;
    size_t appliedSoFar;
  };

  DeviceTable devices;
  LiveTables live;
  // Indexed by row, so rows must stay below kLiveRows; the same holds for errors and the live
  // tables.
  std::array<DeviceAlarmState, kLiveRows> states{};
  std::array<int, kLiveRows> errors{};
  std::mutex m;
  std::vector<std::pair<int, QString>> shown;
  std::vector<Applied> applied;
  std::vector<PassEnd> passEnds;
  std::vector<QDateTime> saves;
  int clears = 0;
  bool closing = false;
  TRedirect* redirect = nullptr;
  std::function<void(int)> onShow;   // called on the reader's thread, unlocked
  std::function<void(int)> onApply;  // likewise
};

// Answers from a table keyed by (unit, address); a missing key is a wrong-length answer (-4).
// A read can be held until Release() or an Abort().
class FakeModbus : public ModbusLink {
 public:
  struct Request {
    LinkParams link;
    uint16_t address;
    uint16_t count;
  };

  // After Abort every open fails with kLinkError until Resume. Otherwise the parameters are kept
  // for the reads that follow, and a test can set openResult to make the open fail.
  int OpenLink(const LinkParams& p) override {
    std::lock_guard<std::mutex> g(m_);
    if (aborted_) return kLinkError;
    link_ = p;
    ++opens;
    return openResult;
  }
  // Each call is logged with the link open at that moment.
  int ReadInputRegisters(uint16_t address, uint16_t count, uint16_t* buffer) override {
    std::unique_lock<std::mutex> lk(m_);
    requests.push_back({link_, address, count});
    // The hook runs unlocked, so it may advance a tick or call Set or Hold without deadlocking.
    if (beforeRead) {
      auto hook = beforeRead;
      lk.unlock();
      hook(address);
      lk.lock();
    }
    // holding tells WaitHolding that a read is parked; the wait ends on Hold(false) or Abort, and
    // an aborted read returns kLinkError.
    if (holdReads) {
      holding = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !holdReads || aborted_; });
      holding = false;
    }
    if (aborted_) return kLinkError;
    auto it = words.find({link_.UnitId, address});
    // An unknown (unit, address) returns kLinkTimeout. A stored list shorter than count fills only
    // its own length and leaves the rest of buffer as it was.
    if (it == words.end()) return kLinkTimeout;
    for (int i = 0; i < count && i < int(it->second.size()); ++i) buffer[i] = it->second[size_t(i)];
    return kLinkOk;
  }
  int CloseLink() override {
    std::lock_guard<std::mutex> g(m_);
    ++closes;
    return 0;
  }
  // Wakes any held read so it can return kLinkError.
  void Abort() override {
    std::lock_guard<std::mutex> g(m_);
    aborted_ = true;
    ++aborts;
    cv_.notify_all();
  }
  void Resume() override {
    std::lock_guard<std::mutex> g(m_);
    aborted_ = false;
  }

  void Set(uint8_t unit, uint16_t address, std::vector<uint16_t> w) {
    std::lock_guard<std::mutex> g(m_);
    words[{unit, address}] = std::move(w);
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> g(m_);
    holdReads = on;
    cv_.notify_all();
  }
  // True if a read was parked within ms milliseconds; with holdReads off it returns false after
  // the full wait.
  bool WaitHolding(int ms) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return holding; });
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests;
  }

  int openResult = 0;
  int opens = 0, closes = 0, aborts = 0;
  std::function<void(uint16_t)> beforeRead;
  std::map<std::pair<uint8_t, uint16_t>, std::vector<uint16_t>> words;
  std::vector<Request> requests;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  LinkParams link_;
  bool holdReads = false;
  bool holding = false;
  bool aborted_ = false;
};

// Has no mutex and no hold, and Abort and Resume do nothing. A field missing from values returns
// kLinkTimeout; a present one writes a single word.
class FakeYdn : public YdnLink {
 public:
  int OpenLink(const LinkParams& p) override {
    link = p;
    ++opens;
    return 0;
  }
  int ReadYdnValue(uint16_t field, uint16_t* buffer) override {
    fields.push_back(field);
    auto it = values.find(field);
    if (it == values.end()) return kLinkTimeout;
    buffer[0] = it->second;
    return 0;
  }
  int CloseLink() override { return ++closes, 0; }
  void Abort() override {}
  void Resume() override {}

  LinkParams link;
  int opens = 0, closes = 0;
  std::map<uint16_t, uint16_t> values;
  std::vector<uint16_t> fields;
};

// A database file with the schema, in a folder removed with the fixture.
struct TempDatabase {
  // dir must be declared before path, because path is built from dir when the object is
  // constructed.
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("Climora.db"));
  TempDatabase() {
    storage::Connection c(QStringLiteral("setup"), path);
    storage::SetUpSchema(c);
  }
  struct Row {
    int sensorId;
    QString dt;
    double value;
    int status;
    int alarm;
  };
  // Opens its own connection each time and returns rows in insert order (by id), which the
  // ordering checks rely on.
  std::vector<Row> Records() {
    storage::Connection c(QStringLiteral("check"), path);
    storage::Statement s(
        c, "select sensor_id, dt, measured_value, status, alarm from measured_data order by id;");
    std::vector<Row> rows;
    while (s.Next())
      rows.push_back({int(s.Int(0)), s.Text(1), s.Double(2), int(s.Int(3)), int(s.Int(4))});
    return rows;
  }
};

#ifdef __linux__
// A listener whose accept queue is full: further connects hang as with a dead host.
class DeadTarget {
 public:
  // listen with backlog 0, plus the two filler connections, fills the accept queue and nothing
  // ever accepts, so any later connect to this port stays pending. Binding to port 0 picks a free
  // port, which getsockname then reads back.
  DeadTarget() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    for (QTcpSocket& s : fillers_) {
      s.connectToHost(QHostAddress::LocalHost, quint16(port_));
      s.waitForConnected(200);
    }
  }
  ~DeadTarget() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  QTcpSocket fillers_[2];
};
#endif
