#include "acquisition/Redir.h"

#include <chrono>

TRedirect::TRedirect(IAcquisitionHost& host, QString dbPath)
    : host_(host), dbPath_(std::move(dbPath)) {
  thread_ = std::thread([this] { Execute(); });
}

TRedirect::~TRedirect() {
  Terminate();
  Join();
}

void TRedirect::StartRedirect(int) { state_.store(0, std::memory_order_release); }

void TRedirect::StopRedirect() {
  state_.store(1, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TRedirect::EnqueueRedirect(const TRedirParams&) {}

void TRedirect::Terminate() { terminated_.store(true, std::memory_order_release); }

void TRedirect::Join() {
  if (thread_.joinable()) thread_.join();
}

void TRedirect::Execute() {
  while (!terminated_.load(std::memory_order_acquire)) {
    if (state_.load(std::memory_order_acquire) == 1) state_.store(-1, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
