#pragma once
// /api/v1/settings/{system,web,mail,conditions,mqtt,reports} (GET, PUT) and the mail and broker
// tests (POST /settings/mail/test, /settings/mqtt/test), for admins. The values are read, checked
// and written by the same functions the desktop dialogs use; passwords are never answered
// ("password_set" tells whether one is stored) and a PUT without "password" keeps it. A stored
// change is applied through the service's applyChanges, which audits it.
#include <QJsonObject>
#include <mutex>

#include "service/ServiceResources.h"
#include "web/ApiResource.h"

class IniFile;
class BodyFields;

class ApiSettings : public web::ApiResource {
 public:
  explicit ApiSettings(const ServiceResourceDeps& deps) : deps_(deps) {}
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  web::HttpReply Section(const QString& name, const web::HttpRequest& r, const QString& actor);
  QJsonObject System(const IniFile& ini) const;
  void PutSystem(IniFile& ini, const QJsonObject& body, BodyFields& f) const;
  QJsonObject Web(const IniFile& ini) const;
  void PutWeb(IniFile& ini, const QJsonObject& body, BodyFields& f) const;
  QJsonObject Mail(IniFile& ini) const;
  void PutMail(IniFile& ini, const QJsonObject& body, BodyFields& f) const;
  QJsonObject Mqtt(const IniFile& ini) const;
  void PutMqtt(IniFile& ini, const QJsonObject& body, BodyFields& f) const;
  QJsonObject Reports(IniFile& ini) const;
  void PutReports(IniFile& ini, const QJsonObject& body, BodyFields& f) const;
  QJsonObject Conditions() const;
  void PutConditions(const QJsonObject& body, BodyFields& f) const;
  web::HttpReply MailTest();
  web::HttpReply MqttTest();

  ServiceResourceDeps deps_;
  std::mutex lock_;  // one change of the INI file or the conditions at a time
};
