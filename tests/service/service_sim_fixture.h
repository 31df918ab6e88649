#pragma once
// A test of climorad against the device simulator: the simulator's Modbus TCP port, a free web
// port and an empty data folder.
#include <gtest/gtest.h>

#include "service_fixture.h"
#include "sim_process.h"

class SimServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
    mb = sim.port("modbus-tcp");
    webPort = FreePort();
  }
  SimProcess sim;
  int mb = 0;
  int webPort = 0;
  DataFolder folder;
};
