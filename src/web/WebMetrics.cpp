/*
 * Writes the logger's health as metrics text, one family after another. Head writes a family's
 * HELP and TYPE lines, and Sample writes one value line with optional labels. Single pairs the two
 * for a family with one unlabelled value, and DeviceFamily writes the head once and then one
 * labelled sample per device that its callback gives a value for. MetricsDocument calls these in a
 * fixed order, so the families always appear in the same sequence, and it leaves out the families
 * whose inputs are unknown.
 */
#include "web/WebMetrics.h"

#include <QLocale>
#include <cmath>
#include <functional>

namespace web {

namespace {

// A family's name, type and help text, as the HELP and TYPE lines print them; every use here
// passes string literals.
struct Family {
  const char* name;
  const char* type;
  const char* help;
};

void Head(QByteArray& out, const Family& f) {
  out += QByteArray("# HELP ") + f.name + ' ' + f.help + '\n';
  out += QByteArray("# TYPE ") + f.name + ' ' + f.type + '\n';
}

void Sample(QByteArray& out, const char* name, const QByteArray& labels, double value) {
  out += name;
  // Without labels the line is just the name and the value, e.g. "name 1"; with labels they go in
  // braces between the two.
  if (!labels.isEmpty()) out += '{' + labels + '}';
  out += ' ' + MetricsNumber(value) + '\n';
}

QByteArray DeviceLabels(const DeviceMetrics& d) {
  // The id is a number and needs no escaping; only the name does. Device 3 named Hall gives
  // id="3",name="Hall".
  return "id=\"" + QByteArray::number(d.id) + "\",name=\"" + EscapeLabelValue(d.name) + '"';
}

// One family over every device; value gives the sample or nothing for a device without one.
void DeviceFamily(QByteArray& out, const Family& f, const std::vector<DeviceMetrics>& devices,
                  const std::function<std::optional<double>(const DeviceMetrics&)>& value) {
  Head(out, f);
  // A device whose callback returns nothing gets no sample line, but the HELP and TYPE lines are
  // written even when no device has a sample or the list is empty.
  for (const DeviceMetrics& d : devices)
    if (const std::optional<double> v = value(d)) Sample(out, f.name, DeviceLabels(d), *v);
}

void Single(QByteArray& out, const Family& f, double value) {
  Head(out, f);
  Sample(out, f.name, {}, value);
}

void DeviceFamilies(QByteArray& out, const std::vector<DeviceMetrics>& devices) {
  DeviceFamily(out,
               {"climora_device_value", "gauge",
                "The last value read from the device (devices with a measurement only)."},
               devices, [](const DeviceMetrics& d) -> std::optional<double> {
                 // A device never read, or whose last reading failed, has no measurement in value,
                 // so it gets no sample.
                 if (!d.read || d.error != 0) return std::nullopt;
                 return d.value;
               });
  DeviceFamily(out,
               {"climora_device_status", "gauge",
                "The device's state: -1 not read yet, 0 OK, 1 low alarm, 2 high alarm, 3 "
                "communication error, 4 sensor error, 5 sensor communication error."},
               devices, [](const DeviceMetrics& d) -> std::optional<double> {
                 // Unlike value, every device gets a status sample: -1 stands in for a device not
                 // read yet.
                 return d.read ? d.state : -1;
               });
  DeviceFamily(out,
               {"climora_device_read_seconds", "gauge",
                "How long the device's last reading took, connection and answer included."},
               devices, [](const DeviceMetrics& d) -> std::optional<double> {
                 // readSeconds stays negative until the first step, so such a device has no sample
                 // here.
                 if (d.readSeconds < 0) return std::nullopt;
                 return d.readSeconds;
               });
  DeviceFamily(out,
               {"climora_device_read_errors_total", "counter",
                "Readings of the device that failed (communication or sensor error) since the "
                "program started."},
               devices,
               [](const DeviceMetrics& d) -> std::optional<double> { return d.failedReadings; });
}

}  // namespace

QByteArray EscapeLabelValue(const QString& value) {
  QByteArray out;
  // Works byte by byte on the UTF-8 form; multibyte sequences pass unchanged because none of their
  // bytes equals a backslash, a quote or a line feed.
  for (const char c : value.toUtf8()) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

QByteArray MetricsNumber(double value) {
  // Checked first because the format spells these NaN, +Inf and -Inf, which is not how number
  // formatting writes them.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // QString::number ignores the locale, so the point is always '.', and the shortest form reads
  // back the same double, e.g. 0.1 gives "0.1" and 2.5 gives "2.5".
  return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

QByteArray MetricsDocument(const LoggerMetrics& m) {
  QByteArray out;
  Single(out, {"climora_logging", "gauge", "1 while communication runs, else 0."},
         m.running ? 1 : 0);
  DeviceFamilies(out, m.devices);
  Single(out, {"climora_passes_total", "counter", "Passes over the device list completed."},
         double(m.passes));
  Single(out, {"climora_saves_total", "counter", "Periodic saves completed."}, double(m.saves));
  // Left out before the first periodic save, while saveSeconds is still negative.
  if (m.saveSeconds >= 0)
    Single(out, {"climora_save_seconds", "gauge", "How long the last periodic save took."},
           m.saveSeconds);
  Single(out,
         {"climora_records_waiting", "gauge",
          "Records waiting for a database that could not be written."},
         double(m.waitingRecords));
  // Both optional families are left out when their value is not known.
  if (m.webConnections)
    Single(out, {"climora_web_connections", "gauge", "Open connections to the web server."},
           double(*m.webConnections));
  if (m.mqttBacklog)
    Single(out,
           {"climora_mqtt_backlog_records", "gauge",
            "Stored records the MQTT broker has not acknowledged yet."},
           double(*m.mqttBacklog));
  return out;
}

}  // namespace web
