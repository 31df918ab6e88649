#include "acquisition/Devicereader.h"

#include <chrono>

TDeviceReader::TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex)
    : host_(host), dbPath_(std::move(dbPath)), acquisitionMutex_(acquisitionMutex) {
  thread_ = std::thread([this] { Execute(); });
}

TDeviceReader::~TDeviceReader() {
  Terminate();
  Join();
}

void TDeviceReader::StartReading(int, int) { readState_.store(0, std::memory_order_release); }

void TDeviceReader::StopReading() {
  readState_.store(1, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TDeviceReader::Terminate() { terminated_.store(true, std::memory_order_release); }

void TDeviceReader::Join() {
  if (thread_.joinable()) thread_.join();
}

void TDeviceReader::Execute() {
  while (!terminated_.load(std::memory_order_acquire)) {
    if (readState_.load(std::memory_order_acquire) == 1) {
      host_.ClearLiveColumns();
      readState_.store(-1, std::memory_order_release);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
