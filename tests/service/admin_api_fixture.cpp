/*
 * Starts climorad against two devices on the simulator's Modbus TCP port and drives its web API
 * with curl. The constructor first checks the simulator. It then picks a free port, writes the
 * device list and an INI that puts the web server on that port, adds three accounts through the
 * service's own user command, and launches the service, waiting for its port line. Any failure on
 * the way is added to error, which ok() reports. Call keeps one cookie jar file per user and signs
 * that user in on first use, keeping the CSRF value for later calls.
 */
#include "admin_api_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

const QString kService = QStringLiteral(CLIMORAD_PATH);
const std::map<QString, QByteArray> kPasswords{
    {"ada", "admin password 1"}, {"olga", "operator password"}, {"vera", "viewer password"}};

}  // namespace

AdminApi::AdminApi() {
  if (!sim.ok()) {
    error = sim.output();
    return;
  }
  port = FreePort();
  const int modbus = sim.port("modbus-tcp");
  folder.Write({SimDevice("A", 0, modbus, 1), SimDevice("B", 1, modbus, 1)},
               QStringLiteral("[PC]\nPAUSE_INTERVAL=1\nSAVE_INTERVAL=2\nCOMM_TIMEOUT=1\n[WS]\n"
                              "PORT=%1\n")
                   .arg(port)
                   .toLatin1());
  AddUser("ada", "admin", kPasswords.at("ada"));
  AddUser("olga", "operator", kPasswords.at("olga"));
  AddUser("vera", "viewer", kPasswords.at("vera"));
  svc =
      std::make_unique<Program>(kService, QStringList{"--data-dir", folder.path(), "--web-dir",
                                                      QFileInfo(kService).absolutePath() + "/Web"});
  if (!svc->WaitForLine("web server on port", 10000)) error = svc->Log();
}

AdminApi::~AdminApi() = default;  // Program ends climorad, SimProcess the simulator

void AdminApi::AddUser(const char* name, const char* role, const char* password) {
  QProcess p;
  p.start(kService, {"--data-dir", folder.path(), "user", "add", name, "--role", role});
  // The password is sent as one line on standard input, and the write channel is closed so the
  // command sees the end of its input.
  p.write(QByteArray(password) + "\n");
  p.closeWriteChannel();
  if (!p.waitForFinished(20000) || p.exitCode() != 0)
    error += QString::fromLocal8Bit(p.readAllStandardError());
}

QString AdminApi::Ini() const {
  QFile f(folder.dir.filePath("Climora.INI"));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

Curl AdminApi::Call(const QString& user, const QString& method, const QString& path,
                    const QByteArray& body, bool csrf, const QString& saveTo) {
  const QString jar = jars_.filePath(user);
  // The nested login call comes back here with the entry already present, so it does not recurse
  // again. A failed sign-in leaves an empty CSRF value, which is kept and sent as is on later
  // calls.
  if (!csrf_.count(user)) {
    csrf_[user] = {};  // before the call: the sign-in itself needs none
    const Curl in =
        Call(user, "POST", "/api/v1/login",
             QJsonDocument(QJsonObject{{"user", user}, {"password", QString(kPasswords.at(user))}})
                 .toJson(QJsonDocument::Compact),
             false);
    csrf_[user] = in.Doc().value("csrf").toString();
  }
  // -D - writes the response headers to standard output ahead of the body. The same jar file is
  // both read (-b) and written (-c), so the session cookie carries across calls of one user.
  QStringList args{
      "-sS", "--max-time", "40",   "-D",
      "-",   "-X",         method, "-b",
      jar,   "-c",         jar,    QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)};
  if (csrf)
    args << "-H"
         << "X-CSRF-Token: " + csrf_[user];
  if (!body.isEmpty())
    args << "-H"
         << "Content-Type: application/json"
         << "--data-binary" << body;
  Curl c{RunCurl(args, 60000)};
  if (!saveTo.isEmpty()) {
    QFile f(saveTo);
    if (f.open(QIODevice::WriteOnly)) f.write(c.body);
  }
  return c;
}
