/*
 * Implements BodyFields' readers. Each one skips a missing member and does nothing once a refusal
 * is held, and Fail keeps only the first refusal, so a later bad member never replaces it.
 */
#include "service/ApiFields.h"

#include <QJsonValue>
#include <cmath>

#include "web/ApiResource.h"

void BodyFields::Fail(const QString& field, const QString& message) {
  if (!refusal_) refusal_ = web::FieldError(field, message);
}

void BodyFields::Int(const char* key, int& value, IntRange range) {
  const QJsonValue v = body_.value(QLatin1String(key));
  if (v.isUndefined() || Failed()) return;
  // The NaN default makes any non-number fail the whole-number test. Example: with a range of 1 to
  // 60, 30 is accepted while 30.5 and 61 are refused.
  const double d = v.toDouble(std::nan(""));
  if (!v.isDouble() || d != std::floor(d) || d < range.min || d > range.max)
    return Fail(QLatin1String(key),
                QStringLiteral("A whole number from %1 to %2.").arg(range.min).arg(range.max));
  value = int(d);
}

void BodyFields::Bool(const char* key, bool& value) {
  const QJsonValue v = body_.value(QLatin1String(key));
  if (v.isUndefined() || Failed()) return;
  if (!v.isBool()) return Fail(QLatin1String(key), QStringLiteral("true or false."));
  value = v.toBool();
}

void BodyFields::Text(const char* key, QString& value) {
  const QJsonValue v = body_.value(QLatin1String(key));
  if (v.isUndefined() || Failed()) return;
  if (!v.isString()) return Fail(QLatin1String(key), QStringLiteral("A text."));
  value = v.toString();
}

void BodyFields::Choice(const char* key, int& value, const QStringList& names) {
  const QJsonValue v = body_.value(QLatin1String(key));
  if (v.isUndefined() || Failed()) return;
  // The match is exact and case-sensitive: "fast" at index 1 of names sets value to 1.
  const int i = v.isString() ? int(names.indexOf(v.toString())) : -1;
  if (i < 0) return Fail(QLatin1String(key), QStringLiteral("One of: %1.").arg(names.join(", ")));
  value = i;
}
