// Who acts (the OS user of the desktop program and the command line) and which fields are
// secrets that the trail only names as changed.
#include <QJsonArray>
#include <QRegularExpression>
#include <QtGlobal>

#include "accounts/Audit.h"

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

namespace accounts {

namespace {

// The account of the effective user id: unlike $USER it cannot be set by whoever starts us.
QString SystemUserName() {
#ifdef Q_OS_UNIX
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return QString::fromLocal8Bit(found->pw_name);
#endif
  return {};
}

QJsonValue Redacted(const QJsonValue& v) {
  if (v.isObject()) return RedactSecrets(v.toObject());
  if (!v.isArray()) return v;
  QJsonArray a;
  for (const QJsonValue& item : v.toArray()) a.append(Redacted(item));
  return a;
}

}  // namespace

QString OsUserName() {
  const QString name = SystemUserName();
  if (!name.isEmpty()) return name;
  for (const char* var : {"USER", "USERNAME", "LOGNAME"}) {
    const QString v = qEnvironmentVariable(var).trimmed();
    if (!v.isEmpty()) return v;
  }
  return QStringLiteral("unknown");
}

QString DesktopActor() {
  return QStringLiteral("desktop:") + OsUserName();
}
QString CliActor() {
  return QStringLiteral("cli:") + OsUserName();
}

bool IsSecretName(const QString& name) {
  const QString lower = name.toLower();
  if (lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("secret")))
    return true;
  // The last word of "api_key", "API_KEY", "accessToken", "smtp-passwd".
  static const QRegularExpression words(QStringLiteral("[A-Z]+(?![a-z])|[A-Z]?[a-z0-9]+"));
  QString last;
  for (auto it = words.globalMatch(name); it.hasNext();) last = it.next().captured().toLower();
  for (const char* w : {"passwd", "passphrase", "token", "key"})
    if (last == QLatin1String(w)) return true;
  return false;
}

QJsonObject RedactSecrets(QJsonObject o) {
  for (auto it = o.begin(); it != o.end(); ++it)
    it.value() =
        IsSecretName(it.key()) ? QJsonValue(QLatin1String(kChanged)) : Redacted(it.value());
  return o;
}

}  // namespace accounts
