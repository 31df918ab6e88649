/*
 * Builds climorad's web API with its clock, log and audit trail, and applies the [WS] settings and
 * the setup link to it. MakeServiceApi fills an ApiSetup with the database path, the system clock,
 * a monotonic millisecond clock and two callbacks, then builds the ApiService and applies the ini
 * settings to it. The audit callback writes through its own connection and mutex, which every copy
 * of the lambda shares. Any storage::DbError while this is set up gives a log line and a null
 * result. ApplyApiSettings can run again later, and OfferSetupLink acts only while no account
 * exists.
 */
#include "service/ServiceApi.h"

#include <QElapsedTimer>
#include <QSysInfo>
#include <mutex>

#include "accounts/Audit.h"
#include "accounts/Secrets.h"
#include "common/IniFile.h"
#include "service/ServiceLog.h"
#include "web/ApiService.h"

namespace {

// The timer starts on the first call, so the values count from then and not from the start of the
// process; only differences between two values carry meaning.
qint64 MonotonicMs() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.elapsed();
}

}  // namespace

std::unique_ptr<web::ApiService> MakeServiceApi(const QString& dbPath, const IniFile& ini) {
  web::ApiSetup setup;
  setup.dbPath = dbPath;
  setup.clock = accounts::SystemClock();
  setup.monotonicMs = MonotonicMs;
  setup.log = [](const QString& line) { ServiceLog::Line(line); };
  // Any storage::DbError thrown in this block ends in one log line and a null result, and the
  // caller reads null as "no accounts".
  try {
    // Sign-ins, tokens and accounts of the web face go into the audit trail. The API calls
    // this under its own lock, the resources under none: one row at a time on the connection.
    auto auditDb =
        std::make_shared<storage::Connection>(QStringLiteral("ApiAuditConnection"), dbPath);
    // Shared pointers let the lambda be copied into the setup and outlive this function, and every
    // copy uses the same connection and the same mutex.
    auto auditLock = std::make_shared<std::mutex>();
    setup.audit = [auditDb, auditLock](const web::ApiAuditEvent& e) {
      std::lock_guard<std::mutex> g(*auditLock);
      // The before value is always null. The after value is null when the event has no details, so
      // an empty object is never stored. A failed write is only logged: the action the API already
      // took stands.
      const QString err = accounts::Append(
          *auditDb, {e.actor, QLatin1String(accounts::kFaceWeb), e.action, e.object, QJsonValue(),
                     e.after.isEmpty() ? QJsonValue() : QJsonValue(e.after)});
      if (!err.isEmpty())
        ServiceLog::Line(QStringLiteral("the audit trail cannot be written: ") + err);
    };
    auto api = std::make_unique<web::ApiService>(std::move(setup));
    // The settings are applied to the finished service, the same way as on a SIGHUP.
    ApplyApiSettings(*api, ini);
    return api;
  } catch (const storage::DbError& e) {
    ServiceLog::Line(QStringLiteral("accounts cannot be used: ") + e.message());
    return nullptr;
  }
}

void ApplyApiSettings(web::ApiService& api, const IniFile& ini) {
  // Any nonzero integer turns the switch on, and a missing key reads as 0, which means off. For
  // example, READ_LOGIN=2 turns it on.
  api.SetReadLogin(ini.ReadInt(QStringLiteral("WS"), QStringLiteral("READ_LOGIN"), 0) != 0);
}

void OfferSetupLink(web::ApiService& api, bool secure, int port) {
  if (api.HasAccounts()) return;
  // Each call makes a new token and hands it to the API before the link is logged.
  const QString token = accounts::RandomToken(16);  // 128 bits
  api.SetSetupToken(token);
  ServiceLog::Line(QStringLiteral("no account yet: make the first administrator at "
                                  "%1://%2:%3/setup?token=%4 (or with climorad user add)")
                       .arg(secure ? QStringLiteral("https") : QStringLiteral("http"),
                            QSysInfo::machineHostName())
                       .arg(port)
                       .arg(token));
}
