// /metrics in the Prometheus text format, read back by a parser of the format: every sample line
// is well formed, its family has HELP and TYPE lines before it, label values (device names with
// quotes, backslashes, line breaks, non-ASCII) come back as written and numbers read back the
// same. Then the route: GET answers it with the format's content type, without the request lock.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <map>

#include "web/LiveSource.h"
#include "web/WebMetrics.h"
#include "web/WebserverHandler.h"

namespace {

// One sample line as read back: the metric name, its labels by key, and the value as ParseValue
// reads it.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// The help and type maps take a family name to the rest of its HELP or TYPE line. Each line that
// fails a check is kept whole in errors, and samples gets every sample line, failed ones included.
struct Parsed {
  std::map<std::string, std::string> help, type;
  std::vector<Sample> samples;
  std::vector<std::string> errors;
};

// A label set "{a=\"x\",b=\"y\"}" from position i; false when it is not well formed.
bool ParseLabels(const std::string& line, size_t& i, std::map<std::string, std::string>& out) {
  // Label names allow letters, digits and underscores, but no colon, unlike metric names.
  static const QRegularExpression name("^[a-zA-Z_][a-zA-Z0-9_]*");
  // The caller only gets here when line[i] is '{', so this steps over it.
  ++i;  // '{'
  while (i < line.size() && line[i] != '}') {
    // The match runs on the rest of the line and is anchored by ^, so the name must begin exactly
    // at i.
    const auto m = name.match(QString::fromStdString(line.substr(i)));
    if (!m.hasMatch()) return false;
    const std::string key = m.captured().toStdString();
    i += key.size();
    // The name must be followed at once by =" with no space in between.
    if (line.compare(i, 2, "=\"") != 0) return false;
    i += 2;
    std::string value;
    // Only \\, \" and \n are taken as escapes. \n becomes a line feed and the others become their
    // own character, so the text C:\\lab\nroom 2 reads back as the device name with its backslash
    // and line break. Any other escape fails the whole set.
    for (; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] != '\\') {
        value += line[i];
        continue;
      }
      const char e = line[++i];
      if (e != '\\' && e != '"' && e != 'n') return false;
      value += e == 'n' ? '\n' : e;
    }
    // Reaching the end of the line without a closing quote fails, and so does a key seen twice in
    // one set.
    if (i >= line.size() || out.count(key)) return false;
    out[key] = value;
    ++i;  // closing quote
    // A comma after a value is skipped and the loop expects another name or the '}'. A trailing
    // comma, as in {a="x",}, is therefore accepted.
    if (line[i] == ',') ++i;
  }
  // Stepping past '}' fails only when the loop ran off the end of the line. On success, i is just
  // after the set, where Parse requires a space.
  return ++i <= line.size();
}

// NaN, +Inf and -Inf are taken as spelled. Any other text must be consumed whole by strtod, so a
// value followed by a timestamp (a space, then more digits) fails.
bool ParseValue(const std::string& text, double& v) {
  if (text == "NaN") return v = std::nan(""), true;
  if (text == "+Inf" || text == "-Inf")
    return v = (text[0] == '+' ? 1 : -1) * std::numeric_limits<double>::infinity(), true;
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  // Empty text fails even though strtod's end pointer then already rests on the terminating NUL.
  return !text.empty() && *end == '\0';
}

Parsed Parse(const QByteArray& doc) {
  static const QRegularExpression metric("^[a-zA-Z_:][a-zA-Z0-9_:]*");
  Parsed p;
  // A missing final line feed is recorded, but parsing goes on.
  if (!doc.endsWith('\n')) p.errors.push_back("the document does not end with a line feed");
  // The trailing line feed leaves an empty last piece, which the empty-line check skips.
  for (const QByteArray& raw : doc.split('\n')) {
    const std::string line = raw.toStdString();
    if (line.empty()) continue;
    const QStringList words = QString::fromStdString(line).split(' ');
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
      // The third character of the line tells "# HELP" from "# TYPE".
      auto& map = line[2] == 'H' ? p.help : p.type;
      // The words are "#", the keyword, the family name, then the text. Fewer than four words, or
      // a second HELP or TYPE for the same family, is an error. The later text still overwrites
      // the earlier.
      if (words.size() < 4 || map.count(words[2].toStdString())) p.errors.push_back(line);
      map[words[2].toStdString()] = words.mid(3).join(' ').toStdString();
      continue;
    }
    Sample s;
    const auto m = metric.match(QString::fromStdString(line));
    // When no metric name matches, i stays 0 and the empty name fails the check below.
    size_t i = m.hasMatch() ? size_t(m.capturedLength()) : 0;
    s.name = line.substr(0, i);
    // The label set is optional. After the name or the set there must be one space and then the
    // value. At the end of the line, line[i] yields '\0', which fails the space test.
    const bool ok = !s.name.empty() && (line[i] != '{' || ParseLabels(line, i, s.labels)) &&
                    line[i] == ' ' && ParseValue(line.substr(i + 1), s.value);
    // The help and type maps fill in document order, so a family's HELP and TYPE lines must come
    // before its first sample for that sample to pass.
    if (!ok || !p.type.count(s.name) || !p.help.count(s.name)) p.errors.push_back(line);
    p.samples.push_back(s);
  }
  return p;
}

// Device names cover a quote, a backslash with a line break, and non-ASCII letters. The sum 0.1 +
// 0.2 only reads back equal when every significant digit is printed.
web::LoggerMetrics Fixture() {
  web::LoggerMetrics m;
  m.running = true;
  m.devices = {
      {1, "Freezer \"north\"", true, -150.25, 0, 1, 0.012, 0},
      {2, "C:\\lab\nroom 2", true, -100, -100, 3, 20.0, 7},
      {3, QString::fromUtf8("Kühlraum ✓"), false, 0, 0, 0, -1.0, 0},
      {4, "tiny", true, 0.1 + 0.2, 0, 0, 1e-7, 0},
  };
  m.passes = 1234;
  m.saves = 56;
  m.saveSeconds = 0.0031;
  m.waitingRecords = 3;
  m.webConnections = 9;
  m.mqttBacklog = 42;
  return m;
}

// Returns the first sample with that name. With an id, only samples whose id label matches count.
// at() throws for a sample of that name without an id label.
const Sample* Find(const Parsed& p, const std::string& name, const std::string& id = {}) {
  for (const Sample& s : p.samples)
    if (s.name == name && (id.empty() || s.labels.at("id") == id)) return &s;
  return nullptr;
}

TEST(WebMetrics, EverySampleIsWellFormedAndDescribed) {
  const Parsed p = Parse(web::MetricsDocument(Fixture()));
  EXPECT_TRUE(p.errors.empty()) << p.errors.front();
  for (const auto& [name, type] : p.type) {
    EXPECT_TRUE(type == "gauge" || type == "counter") << name;
    // A family is a counter exactly when its name ends in _total and is longer than that suffix
    // alone.
    EXPECT_EQ(type == "counter", name.size() > 6 && name.ends_with("_total")) << name;
  }
  for (const Sample& s : p.samples) {
    if (s.name.rfind("climora_device_", 0) == 0) {
      // Each device sample carries two labels, the id and the name looked up in the test below.
      EXPECT_EQ(s.labels.size(), 2u) << s.name;
    }
  }
}

TEST(WebMetrics, LabelsAndNumbersReadBackAsWritten) {
  const web::LoggerMetrics m = Fixture();
  const Parsed p = Parse(web::MetricsDocument(m));
  ASSERT_TRUE(p.errors.empty()) << p.errors.front();
  for (const web::DeviceMetrics& d : m.devices) {
    const Sample* status = Find(p, "climora_device_status", std::to_string(d.id));
    ASSERT_TRUE(status) << d.id;
    EXPECT_EQ(status->labels.at("name"), d.name.toStdString());
    // A device that was read reports its state; one never read reports -1.
    EXPECT_EQ(status->value, d.read ? d.state : -1);
    EXPECT_EQ(Find(p, "climora_device_read_errors_total", std::to_string(d.id))->value,
              double(d.failedReadings));
  }
  EXPECT_EQ(Find(p, "climora_device_value", "1")->value, -150.25);
  // 0.1 + 0.2 is 0.30000000000000004. Printed with fewer digits, it would read back as 0.3 and
  // fail this exact comparison.
  EXPECT_EQ(Find(p, "climora_device_value", "4")->value, 0.1 + 0.2) << "no digits lost";
  EXPECT_FALSE(Find(p, "climora_device_value", "2")) << "an error is no value";
  EXPECT_FALSE(Find(p, "climora_device_value", "3")) << "never read";
  EXPECT_FALSE(Find(p, "climora_device_read_seconds", "3"));
  EXPECT_EQ(Find(p, "climora_device_read_seconds", "4")->value, 1e-7);
  EXPECT_EQ(Find(p, "climora_passes_total")->value, 1234);
  EXPECT_EQ(Find(p, "climora_save_seconds")->value, 0.0031);
  EXPECT_EQ(Find(p, "climora_records_waiting")->value, 3);
  EXPECT_EQ(Find(p, "climora_web_connections")->value, 9);
  EXPECT_EQ(Find(p, "climora_mqtt_backlog_records")->value, 42);
  EXPECT_EQ(Find(p, "climora_logging")->value, 1);
}

TEST(WebMetrics, UnknownFiguresAreLeftOut) {
  web::LoggerMetrics m;
  const Parsed p = Parse(web::MetricsDocument(m));
  ASSERT_TRUE(p.errors.empty()) << p.errors.front();
  EXPECT_FALSE(Find(p, "climora_save_seconds")) << "no save yet";
  EXPECT_FALSE(Find(p, "climora_web_connections"));
  EXPECT_FALSE(Find(p, "climora_mqtt_backlog_records")) << "not publishing";
  EXPECT_EQ(Find(p, "climora_logging")->value, 0);
  // Non-finite values are spelled in the format's own words, the same ones ParseValue accepts.
  EXPECT_EQ(web::MetricsNumber(std::nan("")), "NaN");
  EXPECT_EQ(web::MetricsNumber(-std::numeric_limits<double>::infinity()), "-Inf");
}

// Values is empty and Metrics is always Fixture(), so the route's body can be compared with a
// document built directly.
struct FixedSource : web::LiveSource {
  web::LiveValues Values() const override { return {}; }
  web::LoggerMetrics Metrics() const override { return Fixture(); }
};

TEST(WebMetrics, TheRouteAnswersGetOnly) {
  FixedSource source;
  web::WebSources sources;
  sources.webFolder = "/nonexistent";
  sources.live = &source;
  web::WebRequestHandler handler(sources);
  const web::Reply r = handler.Handle("GET", "/metrics", {});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(r.body, web::MetricsDocument(Fixture()));
  // POST gets an empty body, and a longer path is not the route.
  EXPECT_TRUE(handler.Handle("POST", "/metrics", {}).body.isEmpty());
  EXPECT_EQ(handler.Handle("GET", "/metrics/x", {}).status, 404);
}

}  // namespace
