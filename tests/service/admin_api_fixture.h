#pragma once
// climorad on a data folder with two simulated devices and an admin, an operator and a viewer,
// driven with curl over plain HTTP on loopback: each call signs in as the user it names.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "service_fixture.h"
#include "sim_process.h"

struct Curl : CurlReply {
  QJsonObject Doc() const { return QJsonDocument::fromJson(body).object(); }
};

class AdminApi {
 public:
  AdminApi();
  ~AdminApi();
  bool ok() const { return error.isEmpty(); }
  // As user ("ada" admin, "olga" operator, "vera" viewer), with the CSRF header unless
  // csrf is false.
  Curl Call(const QString& user, const QString& method, const QString& path,
            const QByteArray& body = {}, bool csrf = true, const QString& saveTo = {});
  QString Ini() const;  // the INI file's text now

  QString error;
  SimProcess sim;
  DataFolder folder;
  std::unique_ptr<Program> svc;
  int port = 0;

 private:
  void AddUser(const char* name, const char* role, const char* password);
  QTemporaryDir jars_;
  std::map<QString, QString> csrf_;
};
