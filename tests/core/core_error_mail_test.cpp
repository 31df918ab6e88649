// The error notification mail says why a device went into communication error: the core's line
// for the transition, through a real dispatch to a local SMTP server (STARTTLS, AUTH LOGIN).
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTemporaryDir>

#include "SmtpTestServer.h"
#include "acquisition/FailureReason.h"
#include "acquisition/LinkParams.h"
#include "core/LoggerCore.h"
#include "notify/Notifier.h"
#include "reader_test_support.h"
#include "support/TestUtil.h"

namespace {

TEST(CoreErrorMail, ErrorLineCarriesTheReason) {
  TestCertificates certs;
  ASSERT_TRUE(certs.error.isEmpty()) << certs.error.toStdString();
  SmtpTestServer server;
  QString err;
  ASSERT_TRUE(server.Start(certs.certFile, certs.keyFile, &err)) << err.toStdString();
  QTemporaryDir dir;
  LoggerCore core(dir.filePath("Climora.db"));
  // Three devices fail in three ways: a timeout with its reason, a communication error with no
  // reason, and a sensor error.
  core.SetDevices({MakeDevice("Store", 1), MakeDevice("Fridge", 2), MakeDevice("Hall", 3)});
  NotificationSettings s;
  s.mailOption = kSendImmediately;
  // All in one mail, so one message carries each device's line.
  s.grouping = kAllInOneEmail;
  s.mail = {QStringLiteral("127.0.0.1:%1").arg(server.port()), "logger@example.com", "secret",
            "ops@example.org"};
  s.caFile = certs.caFile;
  core.Notifier().SetSettings(s);
  const auto devices = core.Devices();
  const QDateTime t(QDate(2026, 3, 5), QTime(14, 30));
  const auto failed = [](int code, const QString& reason) {
    // Code -100 reads as a communication error and any other code here as a sensor error; the
    // reason is attached apart from the status text.
    Reading r = Reading::Failed(code, code == -100 ? "Error" : "Sensor ?");
    r.reason = reason;
    return r;
  };
  TransitionRecord tr;
  ASSERT_TRUE(
      core.ApplyReading(devices.at(0), failed(-100, LinkFailureReason(kLinkTimeout)), t, tr));
  ASSERT_TRUE(core.ApplyReading(devices.at(1), failed(-100, ""), t, tr));  // no reason known
  ASSERT_TRUE(core.ApplyReading(devices.at(2), failed(-101, "sensor error (9999)"), t, tr));
  // The end of the pass sends the mail; the wait allows up to 20 seconds for one message.
  core.EndOfPass(t);
  ASSERT_TRUE(server.WaitFor("message", 1, 20000));
  const QString body = server.Events("message").first().value("body").toString();
  EXPECT_TRUE(body.contains("Store  -  Communication error (no answer within the timeout)\n"))
      << body.toStdString();
  // The trailing newline makes these exact lines: an empty reason adds nothing, and the sensor
  // error's reason text is not shown either.
  EXPECT_TRUE(body.contains("Fridge  -  Communication error\n")) << body.toStdString();
  EXPECT_TRUE(body.contains("Hall  -  Sensor error\n")) << body.toStdString();
}

}  // namespace
