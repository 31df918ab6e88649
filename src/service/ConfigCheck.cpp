/*
 * Checks a data folder the way the service would read it and prints what it finds. A Checker runs
 * its steps in a fixed order and adds each finding to one CheckReport. RunCheckCommand parses its
 * own options, prints one line per problem and a summary, and turns the result into an exit code.
 * Only the start rule depends on earlier steps: it needs both usable settings and a usable
 * database.
 */
#include "service/ConfigCheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "common/IniFile.h"
#include "common/SystemSettings.h"
#include "devices/DeviceList.h"
#include "devices/DeviceValidation.h"
#include "devices/Templates.h"
#include "notify/NotificationSettings.h"
#include "service/ServiceFolders.h"
#include "service/SettingsReason.h"
#include "storage/Database.h"

namespace {

const QString kNoLogging = QStringLiteral("climorad does not log until it is fixed");

class Checker {
 public:
  // iniPath_ is declared before ini_, so it is already built when ini_ is made from it; reordering
  // those members would hand ini_ an empty path.
  explicit Checker(const CheckFolders& f)
      : folders_(f),
        iniPath_(QDir(f.dataDir).absoluteFilePath(QStringLiteral("Climora.INI"))),
        dbPath_(QDir(f.dataDir).absoluteFilePath(QStringLiteral("Climora.db"))),
        ini_(iniPath_) {}

  CheckReport Run() {
    // Every later step reads from the data folder, so a missing one is the only problem reported.
    if (!QFileInfo(folders_.dataDir).isDir()) {
      Add(folders_.dataDir, QStringLiteral("the data folder does not exist"),
          QStringLiteral("climorad ends at once (exit 1)"));
      return std::move(report_);
    }
    // The start rule reads the intervals that Settings fills and the devices that Database fills,
    // so it runs only when both succeeded; templates and TLS are checked regardless.
    const bool settingsSound = Settings();
    Database();
    if (settingsSound && databaseSound_) StartRule();
    Templates();
    Tls();
    return std::move(report_);
  }

 private:
  void Add(const QString& where, const QString& what, const QString& used) {
    report_.problems.push_back({where, what, used});
  }
  // For example "/data/Climora.INI [WS] TLS".
  QString Key(const QString& section, const QString& key) const {
    return QStringLiteral("%1 [%2] %3").arg(iniPath_, section, key);
  }

  // True when the reading intervals can be used.
  bool Settings() {
    std::vector<SettingProblem> problems;
    // Reading collects each bad value as a problem instead of failing. Each problem says what
    // happens instead: kNoLogging when StopsLogging says it keeps logging off, else the value used
    // in its place.
    settings_ = SystemSettings::Read(ini_, nullptr, &problems);
    for (const SettingProblem& p : problems)
      Add(Key(p.section, p.key),
          QStringLiteral("%1 is %2").arg(IniFile::QuoteValue(p.value), p.why),
          StopsLogging(p) ? kNoLogging : QStringLiteral("%1 would be used").arg(p.used));
    // One key file serves the mail and the MQTT settings.
    NotificationSettingsFile mail(ini_);
    if (!mail.keyError().isEmpty())
      Add(Key(QStringLiteral("MS"), QStringLiteral("KEY_FILE")), mail.keyError(),
          QStringLiteral("the mail settings and the MQTT user name and password would read as "
                         "empty"));
    // True only when SettingsReason finds no logging-stopping reason among the problems; a key
    // file error alone does not make it false.
    return SettingsReason(problems).isEmpty();
  }

  void Database() {
    // databaseSound_ stays false here, so the start rule is skipped.
    if (!QFileInfo::exists(dbPath_)) {
      Add(dbPath_, QStringLiteral("the database does not exist"),
          QStringLiteral("climorad would create an empty one, with no devices to log"));
      return;
    }
    try {
      storage::Connection db(QStringLiteral("CheckConnection"), dbPath_);
      // The row count is compared with what devicelist::Load returns. For example, 5 rows but 4
      // loaded records raises a DbError, which is reported like any other database failure.
      storage::Statement count(db, "select count(*) from sensor;");
      count.Next();
      const std::vector<DeviceRecord> devices = devicelist::Load(db);
      if (size_t(count.Int(0)) != devices.size())
        throw storage::DbError(0, QStringLiteral("the device list cannot be read whole"));
      Devices(devices);
      // Set only after every step above succeeded; any DbError leaves it false.
      databaseSound_ = true;
    } catch (const storage::DbError& e) {
      Add(dbPath_, QStringLiteral("the database cannot be used: ") + e.message(),
          QStringLiteral("climorad ends at once (exit 1)"));
    }
  }

  void Devices(const std::vector<DeviceRecord>& devices) {
    // Every record is counted, invalid ones included; the copy is kept for StartRule.
    report_.devices = int(devices.size());
    devices_ = devices;
    for (const DeviceRecord& rec : devices) {
      const RecordProblem p = ValidateDeviceRecord(rec);
      if (p.ok()) continue;
      // The column name comes from the failing field's index in DeviceTableColumns.
      Add(QStringLiteral("%1 device \"%2\" (id %3) column %4")
              .arg(dbPath_, rec.name(), rec[kSensorId], DeviceTableColumns().value(p.field)),
          p.message, QStringLiteral("this device would not be read"));
    }
  }

  void StartRule() {
    // An empty text means the device list and intervals let logging start.
    const QString refused =
        devicelist::StartCheck(devices_, settings_.pauseInterval, settings_.saveInterval);
    if (!refused.isEmpty())
      Add(QStringLiteral("%1 [PC] with the device list of %2").arg(iniPath_, dbPath_), refused,
          kNoLogging);
  }

  void Templates() {
    const QString dir = folders_.templatesDir;
    if (!QFileInfo(dir).isDir()) {
      Add(dir, QStringLiteral("the templates folder does not exist"),
          QStringLiteral("no template would be offered for a new device"));
      return;
    }
    // A missing folder and an empty one both leave report_.templates at 0; a file counts only when
    // it loads.
    const QStringList files = templates::List(dir);
    if (files.isEmpty())
      Add(dir, QStringLiteral("the templates folder holds no template (*.xml)"),
          QStringLiteral("no template would be offered for a new device"));
    for (const QString& name : files) {
      const QString path = QDir(dir).absoluteFilePath(name);
      const TemplateLoadResult r = templates::Load(path);
      if (r.ok())
        ++report_.templates;
      else
        Add(path, r.error, QStringLiteral("this template would not be offered"));
    }
  }

  // With [WS] TLS=1 the certificate and key files must be there and readable; whether they
  // hold a usable pair is the web server's own check when it starts.
  void Tls() {
    const QString ws = QStringLiteral("WS");
    // A missing TLS key reads as 0, so the files are checked only when TLS is set to something
    // else.
    if (ini_.ReadInt(ws, QStringLiteral("TLS"), 0) == 0) return;
    for (const char* key : {"TLS_CERT", "TLS_KEY"}) {
      const QString name = ini_.ReadString(ws, QLatin1String(key)).trimmed();
      const QString where = Key(ws, QLatin1String(key));
      const QString used = QStringLiteral("the web server cannot serve HTTPS");
      if (name.isEmpty()) {
        Add(where, QStringLiteral("no file is named"), used);
        continue;
      }
      // A relative name resolves against the data folder; an absolute one is kept as it is.
      const QString path = QDir(folders_.dataDir).absoluteFilePath(name);
      QFile f(path);
      // Existence is tested before opening, so a missing file and an unreadable one get different
      // messages.
      if (!QFileInfo::exists(path))
        Add(where, QStringLiteral("%1 does not exist").arg(path), used);
      else if (!f.open(QIODevice::ReadOnly))
        Add(where, QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString()), used);
    }
  }

  CheckFolders folders_;
  QString iniPath_;
  QString dbPath_;
  IniFile ini_;
  SystemSettings settings_;
  bool databaseSound_ = false;
  CheckReport report_;
  std::vector<DeviceRecord> devices_;
};

void Print(const QString& line) {
  std::fprintf(stdout, "%s\n", line.toUtf8().constData());
}

}  // namespace

CheckReport CheckDataFolder(const CheckFolders& folders) {
  return Checker(folders).Run();
}

QString CheckLine(const CheckProblem& p) {
  QString what = p.what;
  // For example "locked." becomes "...: locked; climorad ends at once (exit 1)".
  if (what.endsWith(QLatin1Char('.'))) what.chop(1);  // the sentence goes on
  return QStringLiteral("%1: %2; %3").arg(p.where, what, p.used);
}

int RunCheckCommand(const QStringList& args, const QString& dataDir) {
  QCommandLineParser parser;
  const QCommandLineOption dataOption(QStringLiteral("data-dir"), QString(), QStringLiteral("DIR"));
  const QCommandLineOption templatesOption(QStringLiteral("templates-dir"), QString(),
                                           QStringLiteral("DIR"));
  parser.addOptions({dataOption, templatesOption});
  // QCommandLineParser treats the first element as the program name, so one is put in front of the
  // arguments.
  const bool parsed = parser.parse(QStringList{QStringLiteral("climorad check")} + args);
  // Any positional argument is refused; a usage error gives 2, unlike the 1 for problems found.
  if (!parsed || !parser.positionalArguments().isEmpty()) {
    const QString why =
        parsed ? QStringLiteral("unexpected argument ") + parser.positionalArguments().first()
               : parser.errorText();
    std::fprintf(stderr,
                 "climorad check: %s\nusage: climorad check [--data-dir DIR] "
                 "[--templates-dir DIR]\n",
                 qPrintable(why));
    return 2;
  }
  CheckFolders folders;
  // --data-dir after the command overrides the folder given before it; either is made absolute.
  folders.dataDir =
      QDir(parser.isSet(dataOption) ? parser.value(dataOption) : dataDir).absolutePath();
  folders.templatesDir =
      parser.isSet(templatesOption)
          ? parser.value(templatesOption)
          : SharedFolder(QCoreApplication::applicationDirPath(), QStringLiteral("Sensor"));
  const CheckReport report = CheckDataFolder(folders);
  for (const CheckProblem& p : report.problems) Print(CheckLine(p));
  // Any problem gives 1, even one that only names a substitute value.
  if (!report.ok()) {
    Print(QStringLiteral("%1: %2 problems found").arg(folders.dataDir).arg(report.problems.size()));
    return 1;
  }
  Print(QStringLiteral("%1: sound (%2 devices, %3 templates)")
            .arg(folders.dataDir)
            .arg(report.devices)
            .arg(report.templates));
  return 0;
}
