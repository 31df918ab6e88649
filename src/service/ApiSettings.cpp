/*
 * Serves the admin settings resources. Handle sends the two /test paths to the mail and broker
 * tests and every other name under the prefix to Section. Section maps the name to an index and
 * holds lock_ for the whole request. For a PUT, the section's Put method reads the JSON body
 * through BodyFields and writes into the IniFile; the file is then flushed and applyChanges is
 * called. The answer is the section read back from that same IniFile. The conditions section lives
 * in the database instead of the INI file.
 */
#include "service/ApiSettings.h"

#include <QDir>
#include <QTemporaryDir>

#include "common/IniFile.h"
#include "common/SystemSettings.h"
#include "service/ApiFields.h"
#include "web/ApiReplies.h"
#include "web/ApiRequest.h"
#include "web/WebSettings.h"

namespace {

const QString kPrefix = QStringLiteral("/api/v1/settings/");
const QString kWs = QStringLiteral("WS");

// The INI key of a web setting's field, as WebSettings names it in its errors.
QString WebField(const QString& error) {
  if (error.contains(QLatin1String("BIND"))) return QStringLiteral("bind");
  if (error.contains(QLatin1String("TLS_CERT is given"))) return QStringLiteral("tls_key");
  if (error.contains(QLatin1String("TLS_KEY is given"))) return QStringLiteral("tls_cert");
  return QStringLiteral("tls");
}

}  // namespace

bool ApiSettings::Owns(const QString& path) const {
  // Every path under the prefix is claimed here, so unknown section names are answered 404 by this
  // resource.
  return path.startsWith(kPrefix);
}

web::HttpReply ApiSettings::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  if (auto refusal = web::RequireRole(who, accounts::Role::kAdmin)) return *refusal;
  const QString name = r.path.mid(kPrefix.size());
  // Only mail/test and mqtt/test exist; any other name ending in /test gets 404 without taking the
  // lock.
  if (name.endsWith(QLatin1String("/test"))) {
    if (r.method != "POST") return web::ErrorReply(405, QStringLiteral("Method not allowed."));
    if (name == QLatin1String("mail/test")) return MailTest();
    if (name == QLatin1String("mqtt/test")) return MqttTest();
    return web::ErrorReply(404, QStringLiteral("No such resource."));
  }
  if (r.method != "GET" && r.method != "PUT")
    return web::ErrorReply(405, QStringLiteral("Method not allowed."));
  return Section(name, r, who.account.name);
}

web::HttpReply ApiSettings::Section(const QString& name, const web::HttpRequest& r,
                                    const QString& actor) {
  static const QStringList kNames{"system", "web", "mail", "conditions", "mqtt", "reports"};
  const int which = int(kNames.indexOf(name));
  if (which < 0) return web::ErrorReply(404, QStringLiteral("No such resource."));
  // GET takes the lock as well, so a read cannot interleave with another request's write of the
  // INI file or the conditions.
  std::lock_guard<std::mutex> g(lock_);
  IniFile ini(deps_.iniPath);
  if (r.method == "PUT") {
    QString why;
    const std::optional<QJsonObject> body = web::JsonBody(r.body, &why);
    if (!body) return web::ErrorReply(400, why);
    BodyFields f(*body);
    using Put = void (ApiSettings::*)(IniFile&, const QJsonObject&, BodyFields&) const;
    // Indexed like kNames. Conditions has nullptr because PutConditions writes to the database and
    // takes no IniFile, so it is called directly below.
    static const Put kPut[] = {&ApiSettings::PutSystem, &ApiSettings::PutWeb,
                               &ApiSettings::PutMail,   nullptr,
                               &ApiSettings::PutMqtt,   &ApiSettings::PutReports};
    if (kPut[which])
      (this->*kPut[which])(ini, *body, f);
    else
      PutConditions(*body, f);
    // After a failed field the INI file is not flushed and applyChanges is not called; the reply
    // is the refusal that BodyFields holds.
    if (f.Failed()) return *f.Refusal();
    ini.Flush();
    if (deps_.applyChanges) deps_.applyChanges(actor);
  }
  // After a successful PUT this answers from the updated ini, so the reply shows the values as
  // stored.
  switch (which) {
    case 0:
      return web::JsonReply(200, System(ini));
    case 1:
      return web::JsonReply(200, Web(ini));
    case 2:
      return web::JsonReply(200, Mail(ini));
    case 3:
      return web::JsonReply(200, Conditions());
    case 4:
      return web::JsonReply(200, Mqtt(ini));
    default:
      return web::JsonReply(200, Reports(ini));
  }
}

QJsonObject ApiSettings::System(const IniFile& ini) const {
  const SystemSettings s = SystemSettings::Read(ini);
  return {{"pause_interval", s.pauseInterval},
          {"save_interval", s.saveInterval},
          {"comm_timeout", s.commTimeout},
          {"start_in_tray", s.startInTray},
          {"autostart_log", s.autostartLog}};
}

void ApiSettings::PutSystem(IniFile& ini, const QJsonObject&, BodyFields& f) const {
  // Every field is optional and starts from the stored value. The two intervals are then checked
  // against each other, and nothing is written unless every check passed.
  SystemSettings s = SystemSettings::Read(ini);
  f.Int("pause_interval", s.pauseInterval, kPauseRange);
  f.Int("save_interval", s.saveInterval, kSaveRange);
  f.Int("comm_timeout", s.commTimeout, kTimeoutRange);
  f.Bool("start_in_tray", s.startInTray);
  f.Bool("autostart_log", s.autostartLog);
  if (!f.Failed() && !s.IntervalsValid())
    f.Fail(QStringLiteral("save_interval"),
           QStringLiteral("File save interval must be greater than sensor reading interval."));
  if (!f.Failed()) s.Write(ini);
}

QJsonObject ApiSettings::Web(const IniFile& ini) const {
  const web::WebSettings w = web::WebSettings::Read(ini, deps_.dataDir);
  return {{"port", w.port},
          {"tls", w.listen.tls},
          {"tls_cert", ini.ReadString(kWs, QStringLiteral("TLS_CERT"))},
          {"tls_key", ini.ReadString(kWs, QStringLiteral("TLS_KEY"))},
          {"bind", ini.ReadString(kWs, QStringLiteral("BIND"))},
          {"read_login", ini.ReadInt(kWs, QStringLiteral("READ_LOGIN"), 0) != 0},
          {"problem", w.listen.error}};
}

// The candidate goes into a copy of the INI file first, read back by WebSettings itself: what
// it refuses there never reaches the real file.
void ApiSettings::PutWeb(IniFile& ini, const QJsonObject&, BodyFields& f) const {
  // Stored values are the defaults, so a PUT naming only port leaves tls, the certificate, key,
  // bind and read_login as they were.
  SystemSettings s = SystemSettings::Read(ini);
  int port = s.webPort;
  bool tls = web::WebSettings::Read(ini, deps_.dataDir).listen.tls;
  bool readLogin = ini.ReadInt(kWs, QStringLiteral("READ_LOGIN"), 0) != 0;
  QString cert = ini.ReadString(kWs, QStringLiteral("TLS_CERT"));
  QString key = ini.ReadString(kWs, QStringLiteral("TLS_KEY"));
  QString bind = ini.ReadString(kWs, QStringLiteral("BIND"));
  // Port must lie in 1 to 65535.
  f.Int("port", port, {1, 65535});
  f.Bool("tls", tls);
  f.Text("tls_cert", cert);
  f.Text("tls_key", key);
  f.Text("bind", bind);
  f.Bool("read_login", readLogin);
  if (f.Failed()) return;
  const auto write = [&](IniFile& to) {
    to.WriteInt(kWs, QStringLiteral("PORT"), port);
    to.WriteInt(kWs, QStringLiteral("TLS"), tls ? 1 : 0);
    to.WriteString(kWs, QStringLiteral("TLS_CERT"), cert.trimmed());
    to.WriteString(kWs, QStringLiteral("TLS_KEY"), key.trimmed());
    to.WriteString(kWs, QStringLiteral("BIND"), bind.trimmed());
    to.WriteInt(kWs, QStringLiteral("READ_LOGIN"), readLogin ? 1 : 0);
  };
  // The trial file sits in a temporary directory that is removed when the method returns. When
  // WebSettings reports a listen error for it, the real ini is left untouched.
  QTemporaryDir dir;
  IniFile trial(dir.filePath(QStringLiteral("trial.INI")));
  write(trial);
  trial.Flush();
  const QString error = web::WebSettings::Read(trial, deps_.dataDir).listen.error;
  if (!error.isEmpty()) return f.Fail(WebField(error), error);
  write(ini);
}
