// Screenshots of the desktop windows as a user first sees them, for a look by eye: the main
// window, the history query after a query of the last minutes, the chart opened from it, the
// device dialog (add with a template, and edit) and the notification dialog over the main window.
//
//   xvfb-run -s "-screen 0 1400x900x24" build/tests/ui_shots <output folder>
//
// Each window goes into <output folder>/<name>.png, and the whole screen after each step into
// screen-<name>.png (under Xvfb without a window manager: the windows where the program put
// them). The geometry of each window is printed. Not a test: nothing is judged here.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstdio>
#include <memory>

#include "acquisition/Evaluation.h"
#include "core/LoggerCore.h"
#include "devices/DeviceList.h"
#include "desktop/devices/Sensor.h"
#include "desktop/notify/Ntfmailconfig.h"
#include "desktop/reports/Chart.h"
#include "desktop/reports/Query.h"
#include "desktop/shell/Main.h"
#include "desktop/shell/Prompter.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "storage/Sqlcommands.h"

namespace {

struct Demo {
  const char* name;
  const char* type;
  const char* units;
  const char* format;
  double base;
};

// The demo's devices (scripts/demo.sh).
const Demo kDevices[] = {
    {"Room temperature (RTU)", "Temperature", "\u00b0C", "0.0", 21.5},
    {"Room humidity", "Humidity", "%", "0.0", 25},
    {"Room temperature (float)", "Temperature", "\u00b0C", "0.0", 22.1},
    {"Room temperature (YDN)", "Temperature", "\u00b0C", "0.0", 20.8},
    {"Absolute humidity", "Absolute Humidity", "g/m\u00b3", "0.00", 8.2},
    {"Freezer (high alarm)", "Temperature", "\u00b0C", "0.0", 35},
    {"Sensor fault", "Temperature", "\u00b0C", "0.0", -101},
    {"Unreachable device", "Temperature", "\u00b0C", "0.0", -100},
};

DeviceRecord Record(const Demo& d, int i) {
  DeviceRecord r;
  r[kName] = QString::fromUtf8(d.name);
  r[kInterface] = QStringLiteral("Ethernet");
  r[kProtocol] = QStringLiteral("Modbus TCP");
  r[kMeasurementType] = QString::fromUtf8(d.type);
  r[kRegister] = QString::number(i);
  r[kVariableType] = QStringLiteral("I");
  r[kDisplayingFormat] = QString::fromUtf8(d.format);
  r[kUnits] = QString::fromUtf8(d.units);
  r[kAlarmHigh] = QStringLiteral("30");
  r[kAlarmLow] = QStringLiteral("15");
  r[kHysteresis] = QStringLiteral("0.5");
  r[kSerialPort] = QStringLiteral("No use");
  r[kIpAddress] = QStringLiteral("127.0.0.1");
  r[kTcpPort] = QStringLiteral("1502");
  r[kUnitId] = QStringLiteral("1");
  return r;
}

// Devices and ten minutes of records every 10 s, ending now.
void Fill(const QString& dbPath) {
  storage::Connection db(QStringLiteral("shots"), dbPath);
  storage::SetUpSchema(db);
  for (int i = 0; i < int(std::size(kDevices)); ++i) devicelist::Insert(db, Record(kDevices[i], i));
  const QDateTime now = QDateTime::currentDateTime();
  for (const DeviceRecord& r : devicelist::Load(db)) {
    const Demo* d = nullptr;
    for (const Demo& x : kDevices)
      if (r.name() == QString::fromUtf8(x.name)) d = &x;
    for (int k = 60; k >= 0; --k) {
      const bool error = d->base < -99;
      const double v = error ? d->base : d->base + std::sin(k / 7.0) * 0.8;
      storage::Statement s(db, Sqlcommands::L1);
      s.BindInt("Psensorid", r[kSensorId].toLongLong())
          .BindDateTime("Pdt", now.addSecs(-10 * k))
          .BindDouble("Pmeasuredvalue", v)
          .BindInt("Pstatus", error          ? int(d->base)
                              : d->base > 30 ? 2
                                             : 0)
          .BindInt("Palarm", 0)
          .Execute();
    }
  }
}

void Settle() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QThread::msleep(30);
  }
}

void Shot(const QString& out, const QString& name, QWidget* w) {
  Settle();
  if (w) {
    w->grab().save(out + '/' + name + QStringLiteral(".png"));
    const QRect g = w->frameGeometry();
    std::printf("%-14s x=%d y=%d w=%d h=%d\n", qPrintable(name), g.x(), g.y(), g.width(),
                g.height());
  }
  QApplication::primaryScreen()->grabWindow(0).save(out + QStringLiteral("/screen-") + name +
                                                    QStringLiteral(".png"));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QDir().mkpath(out);
  QTemporaryDir dir;
  AppContext ctx;
  ctx.applicationFolder = dir.path() + '/';
  ctx.iniPath = dir.filePath(QStringLiteral("Climora.INI"));
  ctx.dbPath = dir.filePath(QStringLiteral("Climora.db"));
  Fill(ctx.dbPath);

  ScriptedPrompter prompter;
  LoggerCore core(ctx.dbPath);
  ctx.core = &core;
  auto main = std::make_unique<TClimoraForm>(ctx, prompter);
  TSensorForm sensor(main.get(), QStringLiteral(CLIMORA_BINARY_DIR "/Sensor"), prompter);
  ctx.sensorForm = &sensor;
  TFormQuery query(ctx);
  ctx.query = &query;
  TChartForm chart(ctx);
  ctx.chart = &chart;
  TFormNtfMailConfig ntf(ctx);
  ctx.ntf = &ntf;

  // A reading of every device, as a pass shows it.
  for (int row = 1; row <= ctx.devices->DeviceCount(); ++row) {
    const DeviceRecord& r = ctx.devices->Row(row);
    DeviceView v;
    v.sensorId = r[kSensorId].toInt();
    v.read = true;
    v.statusText = QStringLiteral("OK");
    v.time = QDateTime::currentDateTime();
    v.timeText = DateTimeText(v.time);
    v.displayingFormat = r[kDisplayingFormat];
    v.value = 21.5;
    main->ShowReadingOnUi(v);
  }
  main->show();
  main->activateWindow();
  Shot(out, QStringLiteral("main"), main.get());

  query.show();
  query.StringGridAdrSelectCell(0, 1);
  query.StringGridAdrSelectCell(0, 2);
  query.OnToolButtonDisplayClick();
  Shot(out, QStringLiteral("query"), &query);

  query.OnToolButtonGraphClick();
  Shot(out, QStringLiteral("chart"), &chart);
  chart.hide();
  query.hide();

  sensor.setWindowTitle(QStringLiteral("Add Device to Logging List"));
  sensor.show();
  Settle();
  if (sensor.FileListBox1->count() > 0) {
    sensor.FileListBox1->setCurrentRow(0);
    sensor.LoadTemplate(sensor.TemplateFolder() + '/' + sensor.FileListBox1->item(0)->text());
  }
  Shot(out, QStringLiteral("device-add"), &sensor);
  sensor.hide();
  sensor.SetRecord(ctx.devices->Row(1));
  sensor.setWindowTitle(QStringLiteral("Edit Device Parameters"));
  sensor.show();
  Shot(out, QStringLiteral("device-edit"), &sensor);
  sensor.hide();

  main->activateWindow();
  Settle();
  QTimer::singleShot(600, [&] {
    Shot(out, QStringLiteral("notify"), &ntf);
    ntf.reject();
  });
  ntf.exec();
  main->Shutdown();
  return 0;
}
