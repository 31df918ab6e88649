#pragma once
// Reading the members of an API body onto values that hold the current settings: a member that
// is missing leaves its value alone, the first one of the wrong type or outside its limits
// becomes the refusal (422 naming the field and the limits or the allowed values).
#include <QJsonObject>
#include <QStringList>
#include <optional>

#include "common/SystemSettings.h"
#include "web/HttpExchange.h"

class BodyFields {
 public:
  explicit BodyFields(const QJsonObject& body) : body_(body) {}

  void Int(const char* key, int& value, IntRange range);
  void Bool(const char* key, bool& value);
  void Text(const char* key, QString& value);
  // One of names; value is the index.
  void Choice(const char* key, int& value, const QStringList& names);
  void Fail(const QString& field, const QString& message);
  bool Has(const char* key) const { return body_.contains(QLatin1String(key)); }
  bool Failed() const { return refusal_.has_value(); }
  const std::optional<web::HttpReply>& Refusal() const { return refusal_; }

 private:
  const QJsonObject& body_;
  std::optional<web::HttpReply> refusal_;
};
