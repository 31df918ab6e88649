/*
 * Tests the pure planning rules behind the chart. They cover the bitmap file name rule, which axes
 * the second device's series use, how value axes take their range and title from the chosen
 * devices and data extents, and how a time axis is fitted to the data actually drawn. Each test
 * calls the reports::chart functions directly with devices built by Dev, so no window or database
 * is involved.
 */
#include <gtest/gtest.h>

#include "reports/ChartData.h"

using namespace reports::chart;

namespace {

// Builds a device marked as chosen. The tests use a default-constructed DeviceInfo as the device
// that is not chosen.
DeviceInfo Dev(const char* name, const char* type = "", const char* units = "") {
  DeviceInfo d;
  d.chosen = true;
  d.name = name;
  d.measurementType = type;
  d.units = units;
  return d;
}

TEST(ChartRules, BitmapNameGetsTheExtensionUnlessItEndsInIt) {
  // The extension is kept only when the first ".bmp" ends the name, and the match is
  // case-sensitive, so "graph.BMP" and "a.bmp.old" both get ".bmp" appended.
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/graph", "/tmp/graph.bmp"},         {"/tmp/graph.bmp", "/tmp/graph.bmp"},
      {"/tmp/graph.BMP", "/tmp/graph.BMP.bmp"}, {"/tmp/a.bmp.old", "/tmp/a.bmp.old.bmp"},
      {"/tmp/a.bmp.bmp", "/tmp/a.bmp.bmp.bmp"},  // the first ".bmp" decides
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(BitmapFileName(in), out) << in;
}

TEST(ChartRules, DeviceTwoAxes) {
  DeviceInfo none, c = Dev("C", "Temperature", "°C"), h = Dev("H", "Humidity", "%RH");
  EXPECT_EQ(Values2Horizontal(true, true), HAxis::kBottom);
  EXPECT_EQ(Values2Horizontal(true, false), HAxis::kTop);
  EXPECT_EQ(Values2Horizontal(false, false), HAxis::kBottom);
  EXPECT_EQ(Limits2Horizontal(true, false), HAxis::kTop);
  EXPECT_EQ(Limits2Horizontal(true, true), HAxis::kBottom);
  // Device 2 gets the right axis only when its units differ from device 1's; with the same device
  // or no device 1 it stays on the left.
  EXPECT_EQ(Device2Vertical(c, h), VAxis::kRight);
  EXPECT_EQ(Device2Vertical(c, c), VAxis::kLeft);
  EXPECT_EQ(Device2Vertical(none, h), VAxis::kLeft);
}

TEST(ChartRules, ValueAxesByChosenDevicesAndUnits) {
  DeviceInfo none, c = Dev("C", "Temperature", "°C"), c2 = Dev("C2", "Temperature", "°C"),
                   h = Dev("H", "Humidity", "%RH");
  const Extent e1{18.2, 24.5}, e2{-3.5, 60.1};
  // Each value axis runs from floor(min) - 1 to ceil(max) + 1. For e1 = 18.2..24.5 that gives
  // 17..26, and for e2 = -3.5..60.1 it gives -5..62.
  ValueAxes a = PlanValueAxes(c, none, e1, e2);
  EXPECT_TRUE(a.left.set && !a.right.set);
  EXPECT_EQ(a.left.min, 17);
  EXPECT_EQ(a.left.max, 26);
  EXPECT_EQ(a.left.title, "Temperature   °C");
  a = PlanValueAxes(none, h, e1, e2);
  EXPECT_EQ(a.left.min, -5);
  EXPECT_EQ(a.left.max, 62);
  EXPECT_EQ(a.left.title, "Humidity   %RH");
  // With equal units the shared left axis covers both extents, -3.5..60.1, which gives -5..62.
  a = PlanValueAxes(c, c2, e1, e2);  // equal units share the left axis
  EXPECT_EQ(a.left.min, -5);
  EXPECT_EQ(a.left.max, 62);
  EXPECT_FALSE(a.right.set);
  a = PlanValueAxes(c, h, e1, e2);
  // With different units each title is prefixed by its device name and three spaces.
  EXPECT_EQ(a.left.title, "C   Temperature   °C");
  EXPECT_EQ(a.right.title, "H   Humidity   %RH");
  EXPECT_EQ(a.right.min, -5);
  a = PlanValueAxes(none, none, e1, e2);
  EXPECT_FALSE(a.left.set || a.right.set);
  // An empty series counts as 0: the axis spans -1 to 1.
  a = PlanValueAxes(c, none, ExtentOf({}), e2);
  EXPECT_EQ(a.left.min, -1);
  EXPECT_EQ(a.left.max, 1);
  // Limit lines at 30 and 15 widen the range, but the empty data extent still counts as 0, so the
  // minimum is 0 rather than 15.
  const Extent withLimits =
      WithLimits(ExtentOf({}), ExtentOf({{0, 30}, {1, 30}}), ExtentOf({{0, 15}}));
  EXPECT_EQ(withLimits.min, 0);
  EXPECT_EQ(withLimits.max, 30);
}

TEST(ChartRules, TimeAxesByChosenDevices) {
  DeviceInfo none, a = Dev("A"), b = Dev("B");
  const QDateTime s1(QDate(2024, 1, 1), QTime(0, 0)), e1 = s1.addDays(1);
  const QDateTime s2 = s1.addDays(5), e2 = s2.addDays(2);
  // Device 1 alone uses the bottom axis with range 1. Device 2 alone also moves to the bottom axis
  // but keeps its own range s2..e2. With a shared time (true) both share the bottom axis with
  // range 1; otherwise each gets a titled axis, and device 2 uses the top one.
  TimeAxes t = PlanTimeAxes(a, none, false, s1, e1, s2, e2);
  EXPECT_TRUE(t.bottom.set && !t.top.set);
  EXPECT_EQ(t.bottom.title, "Date Time");
  t = PlanTimeAxes(none, b, false, s1, e1, s2, e2);
  EXPECT_EQ(t.bottom.min, s2);
  EXPECT_EQ(t.bottom.max, e2);
  t = PlanTimeAxes(a, b, true, s1, e1, s2, e2);
  EXPECT_EQ(t.bottom.min, s1);
  EXPECT_FALSE(t.top.set);
  t = PlanTimeAxes(a, b, false, s1, e1, s2, e2);
  EXPECT_EQ(t.bottom.title, "A   Date Time");
  EXPECT_EQ(t.top.title, "B   Date Time");
  EXPECT_EQ(t.top.min, s2);
  t = PlanTimeAxes(none, none, false, s1, e1, s2, e2);
  EXPECT_FALSE(t.bottom.set || t.top.set);
}

TEST(ChartRules, TimeAxisSpansTheDrawnData) {
  const QDateTime s(QDate(2024, 1, 1), QTime(1, 0)), e(QDate(2024, 1, 1), QTime(8, 9));
  // Turns minutes after s into the epoch-millisecond x value that the series points carry.
  auto at = [&](int minutes) { return double(s.addSecs(minutes * 60).toMSecsSinceEpoch()); };
  struct Case {
    const char* what;
    QList<QList<QPointF>> series;
    QDateTime min, max;
  } cases[] = {
      {"no data keeps the range", {{}, {}}, s, e},
      {"the last minutes",
       {{{at(400), 1}, {at(405), 2}, {at(409), 3}}},
       s.addSecs(400 * 60),
       s.addSecs(409 * 60)},
      {"both series count",
       {{{at(402), 1}}, {{at(300), 1}, {at(350), 2}}},
       s.addSecs(300 * 60),
       s.addSecs(402 * 60)},
      {"a lone point", {{{at(60), 5}}}, s.addSecs(59 * 60), s.addSecs(61 * 60)},
      {"unsorted points",
       {{{at(90), 1}, {at(30), 2}, {at(60), 3}}},
       s.addSecs(30 * 60),
       s.addSecs(90 * 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh axis spanning s..e, and one TimeSpan gathers the points of all
    // series before the fit.
    TimeAxisSetting axis{true, s, e, "Date Time"};
    TimeSpan span;
    for (const auto& points : c.series) span.Add(points);
    FitToData(axis, span);
    EXPECT_EQ(axis.min, c.min);
    EXPECT_EQ(axis.max, c.max);
    EXPECT_EQ(axis.title, "Date Time");
  }
  TimeAxisSetting unset;  // an axis no device uses stays unset
  TimeSpan span;
  span.Add({{at(5), 1}});
  FitToData(unset, span);
  EXPECT_FALSE(unset.set);
}

}  // namespace
