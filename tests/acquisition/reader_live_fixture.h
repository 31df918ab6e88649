#pragma once
// A reader with the program's workers and TCP engine over a TestHost, recording when each row
// was read: what the tests of links, serial lines and endpoints share.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocale>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "acquisition/Devicereader.h"
#include "reader_test_support.h"

class LiveReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale::c());
    clock.start();
  }
  void TearDown() override {
    if (reader) reader->Terminate(), reader->Join();
  }
  void Start(std::vector<DeviceRecord> rows, int timeoutSeconds, int backoffMaxSeconds = 60) {
    host = std::make_unique<TestHost>(std::move(rows));
    host->onApply = [this](int row) {
      std::lock_guard<std::mutex> g(m);
      readAt[row].push_back(clock.elapsed());
    };
    reader = std::make_unique<TDeviceReader>(*host, db.path, acq);
    reader->StartReading(1, timeoutSeconds, backoffMaxSeconds);
  }
  std::vector<qint64> ReadAt(int row) {
    std::lock_guard<std::mutex> g(m);
    return readAt[row];
  }
  // The first reading of every row.
  std::map<int, TestHost::Applied> FirstReadings() {
    return host->Read<std::map<int, TestHost::Applied>>([&] {
      std::map<int, TestHost::Applied> first;
      for (const auto& a : host->applied) first.emplace(a.row, a);
      return first;
    });
  }

  TempDatabase db;
  std::mutex acq;
  QElapsedTimer clock;
  std::mutex m;
  std::map<int, std::vector<qint64>> readAt;  // ms since the start, per row
  std::unique_ptr<TestHost> host;
  std::unique_ptr<TDeviceReader> reader;
};
