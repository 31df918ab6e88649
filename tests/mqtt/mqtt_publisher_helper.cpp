// Runs a publisher against a broker until it is killed (the last-will test kills it with
// SIGKILL): arguments port, database path, topic prefix. Prints "connected" once connected.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <thread>

#include "mqtt/Publisher.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) return 2;
  MqttSettings s;
  s.host = "127.0.0.1";
  s.port = atoi(argv[1]);
  s.topicPrefix = QString::fromUtf8(argv[3]);
  s.clientId = "climora-helper";
  mqtt::Publisher p(s, QString::fromUtf8(argv[2]), nullptr);
  p.SetDevices({{7, "Hall", "°C", "Temperature", "0.0"}});
  p.PublishState({7, 19.25, "OK", 0, QDateTime(QDate(2024, 3, 5), QTime(14, 30))});
  for (int i = 0; i < 600; ++i) {  // at most a minute
    if (p.Connected() && i >= 0) {
      std::puts("connected");
      std::fflush(stdout);
      i = std::max(i, 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
