#pragma once
// The web tests run in Central European time: one hour east of UTC in winter, two in summer.
#include <gtest/gtest.h>

#include <QByteArray>
#include <ctime>

class CentralEuropeanTime : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
  }
};
inline const auto* const kCentralEuropeanTime =
    ::testing::AddGlobalTestEnvironment(new CentralEuropeanTime);
