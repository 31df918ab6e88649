// MQTT figures against a local mosquitto (no subscriber): the time and memory to drain a
// backlog of records at QoS 1 through the publisher (database cursor, acknowledged window)
// against a plain libmosquitto loop that reads the same rows in one query and publishes the
// same documents with the same in-flight window and refill rule, in the same run; and the added
// cost of PublishState for a polling pass of 254 devices. Prints the figures; asserts nothing.
//
//   mqtt_bench [--records N]
#include <mosquitto.h>
#include <poll.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "mqtt/MqttStore.h"
#include "mqtt/Publisher.h"
#include "storage/Database.h"
#include "storage/Schema.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWindow = 512;
constexpr int kDevices = 254;
const QString kPrefix = QStringLiteral("bench/logger");

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Broker {
  QTemporaryDir dir;
  QProcess proc;
  int port = 0;
  bool Start() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port = probe.serverPort();
    probe.close();
    QFile conf(dir.filePath("mosquitto.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write("user root\nlog_dest none\nallow_anonymous true\nlistener " +
               QByteArray::number(port) + " 127.0.0.1\n");
    conf.close();
    proc.start("mosquitto", {"-c", conf.fileName()});
    for (int i = 0; i < 100; ++i) {
      QTcpSocket s;
      s.connectToHost(QHostAddress::LocalHost, quint16(port));
      if (s.waitForConnected(100)) return true;
      QThread::msleep(50);
    }
    return false;
  }
  ~Broker() {
    proc.kill();
    proc.waitForFinished(5000);
  }
};

std::vector<mqtt::DeviceInfo> Devices() {
  std::vector<mqtt::DeviceInfo> d;
  for (int i = 1; i <= kDevices; ++i)
    d.push_back({i, QStringLiteral("Device %1").arg(i), QStringLiteral("°C"),
                 QStringLiteral("Temperature"), QStringLiteral("0.0")});
  return d;
}

void FillDatabase(const QString& path, int n) {
  storage::Connection db(QStringLiteral("bench"), path);
  storage::SetUpSchema(db);
  storage::Transaction tx(db);
  storage::Statement st(db,
                        "insert into measured_data ( sensor_id, dt, measured_value, status, "
                        "alarm ) values ( :Psensorid, :Pdt, :Pmeasuredvalue, :Pstatus, :Palarm );");
  QDateTime t(QDate(2024, 3, 5), QTime(0, 0));
  for (int i = 0; i < n; ++i) {
    if (i % kDevices == 0) t = t.addSecs(30);
    st.BindInt("Psensorid", 1 + i % kDevices).BindDateTime("Pdt", t);
    st.BindDouble("Pmeasuredvalue", 20.0 + (i % 100) / 10.0).BindInt("Pstatus", 0);
    st.BindInt("Palarm", 0).Execute();
    st.Reset();
  }
  tx.Commit();
}

// The references: one query streams the rows; each row's document is published at QoS 1 with
// at most kWindow unacknowledged, refilled once half of the window is acknowledged. The network
// is driven by mosquitto_loop(), or (socketDriven) by poll() with loop_read / loop_write as the
// publisher drives it, which leaves only the cursor, the batches and the thread as difference.
struct PlainLoop {
  std::deque<int> inflight;
  static void OnPublish(mosquitto*, void* self, int) {
    static_cast<PlainLoop*>(self)->inflight.pop_front();
  }
  static void Pump(mosquitto* m, bool socketDriven) {
    if (!socketDriven) {
      mosquitto_loop(m, 100, 1);
      return;
    }
    pollfd fd{mosquitto_socket(m), short(POLLIN | (mosquitto_want_write(m) ? POLLOUT : 0)), 0};
    poll(&fd, 1, 100);
    if (fd.revents & POLLIN) mosquitto_loop_read(m, 1);
    if (mosquitto_want_write(m)) mosquitto_loop_write(m, 1);
    mosquitto_loop_misc(m);
  }
  double Run(int port, const QString& path, int n, bool socketDriven) {
    mosquitto* m = mosquitto_new("bench-plain", true, this);
    mosquitto_max_inflight_messages_set(m, 0);
    mosquitto_publish_callback_set(m, &PlainLoop::OnPublish);
    if (mosquitto_connect(m, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) return -1;
    std::map<int, mqtt::DeviceInfo> devices;
    for (auto& d : Devices()) devices[d.id] = d;
    storage::Connection db(QStringLiteral("plain"), path);
    storage::Statement st(db,
                          "select id, sensor_id, dt, measured_value, status, alarm from "
                          "measured_data order by id;");
    const auto t0 = Clock::now();
    int sent = 0;
    while (st.Next()) {
      if (inflight.size() >= kWindow)
        while (inflight.size() > kWindow / 2) Pump(m, socketDriven);
      const mqtt::RecordRow r{st.Int(0),    int(st.Int(1)), st.Text(2),
                              st.Double(3), int(st.Int(4)), int(st.Int(5))};
      const QByteArray doc = mqtt::RecordDocument(r, &devices[r.sensorId]);
      int mid = 0;
      mosquitto_publish(m, &mid, mqtt::RecordTopic(kPrefix, r.sensorId).constData(),
                        int(doc.size()), doc.constData(), 1, false);
      inflight.push_back(mid);
      ++sent;
    }
    while (!inflight.empty()) Pump(m, socketDriven);
    const double s = Seconds(t0);
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
    return sent == n ? s : -1;
  }
};

MqttSettings Settings(int port) {
  MqttSettings s;
  s.host = QStringLiteral("127.0.0.1");
  s.port = port;
  s.clientId = QStringLiteral("bench-publisher");
  s.topicPrefix = kPrefix;
  return s;
}

void Drain(int port, const QString& path, int n) {
  long before = StartPeak();
  const double loopRef = PlainLoop().Run(port, path, n, false);
  const double loopMb = PeakMb(before);
  before = StartPeak();
  const double ref = PlainLoop().Run(port, path, n, true);
  const double refMb = PeakMb(before);

  mqtt::MqttStore::SetCursor(path, 0);
  before = StartPeak();
  const auto t0 = Clock::now();
  double ours = -1;
  {
    mqtt::PublisherTuning tuning;
    tuning.window = kWindow;
    mqtt::Publisher p(Settings(port), path, nullptr, tuning);
    p.SetDevices(Devices());
    while (p.AcknowledgedId() < n && Seconds(t0) < 600) QThread::msleep(5);
    if (p.AcknowledgedId() >= n) ours = Seconds(t0);
  }
  const double oursMb = PeakMb(before);
  std::printf("backlog %d records, QoS 1, window %d:\n", n, kWindow);
  std::printf("  plain loop, mosquitto_loop():   %.2f s (%.0f records/s), peak RSS +%.1f MB\n",
              loopRef, n / loopRef, loopMb);
  std::printf("  plain loop, poll-driven:       %.2f s (%.0f records/s), peak RSS +%.1f MB\n", ref,
              n / ref, refMb);
  std::printf("  publisher (cursor, thread):    %.2f s (%.0f records/s), peak RSS +%.1f MB\n", ours,
              n / ours, oursMb);
  std::printf(
      "  ratio publisher / plain: %.2fx against mosquitto_loop(), %.2fx against the poll-driven "
      "loop (goal <= 1.2x); memory goal < 50 MB\n",
      ours / loopRef, ours / ref);
}

// A polling pass builds each device's reading; with publishing on it also hands the state over.
double PassMicros(mqtt::Publisher* p, int passes) {
  volatile double sink = 0;
  const auto t0 = Clock::now();
  for (int pass = 0; pass < passes; ++pass)
    for (int i = 1; i <= kDevices; ++i) {
      mqtt::DeviceState s{i, 20.0 + pass % 10, QStringLiteral("OK"), 0,
                          QDateTime::currentDateTime()};
      if (p) p->PublishState(s);
      sink = sink + *s.value;
    }
  return Seconds(t0) * 1e6 / passes;
}

// Rounds of passes with publishing off and on, alternated; the fastest round of each counts, as
// the machine is shared.
void StateCost(int port, const QString& path) {
  constexpr int kPasses = 500;
  constexpr int kRounds = 7;
  mqtt::Publisher p(Settings(port), path, nullptr);
  p.SetDevices(Devices());
  for (int i = 0; i < 200 && !p.Connected(); ++i) QThread::msleep(10);
  double off = 1e9, on = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    off = std::min(off, PassMicros(nullptr, kPasses));
    on = std::min(on, PassMicros(&p, kPasses));
  }
  std::printf(
      "polling pass of %d devices (best of %d rounds of %d passes): off %.1f us, on %.1f "
      "us, added %.1f us per pass (%.0f ns per PublishState)\n",
      kDevices, kRounds, kPasses, off, on, on - off, (on - off) * 1000 / kDevices);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser args;
  args.addOption({"records", "records in the backlog", "n", "1000000"});
  args.process(app);
  const int n = args.value("records").toInt();
  mosquitto_lib_init();
  Broker broker;
  if (!broker.Start()) {
    std::fprintf(stderr, "mosquitto does not start\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("Climora.db");
  const auto t0 = Clock::now();
  FillDatabase(path, n);
  std::printf("database with %d records made in %.1f s\n", n, Seconds(t0));
  Drain(broker.port, path, n);
  StateCost(broker.port, path);
  return 0;
}
