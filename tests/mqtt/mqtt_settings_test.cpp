// The MQTT settings in the INI file (defaults for bad values, encrypted login with the mail
// settings' key source) and the settings dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include "common/IniFile.h"
#include "desktop/mqtt/MqttSettingsForm.h"
#include "mqtt/MqttSettings.h"

namespace {

struct IniFixture : ::testing::Test {
  // A file of its own each time: the INI reader caches a file by its path, size and second of
  // change, so two texts of one length written within a second would read alike.
  QString Write(const QByteArray& text) {
    path = dir.filePath(QStringLiteral("Climora%1.INI").arg(++written));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    return path;
  }
  QTemporaryDir dir;
  int written = 0;
  QString path = dir.filePath("Climora.INI");
};

}  // namespace

TEST_F(IniFixture, BadValuesReadAsTheirDefaults) {
  const MqttSettings def;
  struct Case {
    QByteArray ini;
    QString host;
    int port;
    bool tls;
    QString prefix;
  } cases[] = {
      {"", def.host, 1883, false, def.topicPrefix},
      {"BROKER=broker.lan:1884\nTOPIC_PREFIX=site/a", "broker.lan", 1884, false, "site/a"},
      {"BROKER=broker.lan:99999\nTLS=1", "broker.lan", 8883, true, def.topicPrefix},
      {"BROKER=broker.lan:0", "broker.lan", 1883, false, def.topicPrefix},
      {"BROKER=broker.lan:abc\nTLS=yes", "broker.lan", 1883, false, def.topicPrefix},
      {"BROKER=[::1]:1999\nTLS=2", "::1", 1999, false, def.topicPrefix},
      {"BROKER=bad host:1883", def.host, 1883, false, def.topicPrefix},
      {"TOPIC_PREFIX=  ", def.host, 1883, false, def.topicPrefix},
  };
  for (const Case& c : cases) {
    IniFile ini(Write("[MQTT]\n" + c.ini + "\n"));
    const MqttSettings s = ReadMqttSettings(ini);
    EXPECT_EQ(s.host, c.host) << c.ini.toStdString();
    EXPECT_EQ(s.port, c.port) << c.ini.toStdString();
    EXPECT_EQ(s.tls, c.tls) << c.ini.toStdString();
    EXPECT_EQ(s.topicPrefix, c.prefix) << c.ini.toStdString();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.Problem(), "") << c.ini.toStdString();
  }
  EXPECT_TRUE(def.topicPrefix.startsWith("climora/"));
}

// A bad prefix is no silent fallback to the default: it is kept as written and refused by a
// notice that quotes its start (short, printable) and says why; the dialog refuses it too.
TEST_F(IniFixture, UnusableTopicPrefixesAreRefusedByName) {
  const QByteArray longest(MqttSettings::kMaxTopicPrefixBytes, 'x');
  struct Case {
    QByteArray ini;   // the value as written in the file
    const char* why;  // empty: usable
    const char* quoted;
  } cases[] = {
      {"site/#", "wildcard", "\"site/#\""},
      {"site/+/a", "wildcard", "\"site/+/a\""},
      {"$SYS/logger", "starts with $", "\"$SYS/logger\""},
      {"/site", "starts or ends with /", "\"/site\""},
      {"site/", "starts or ends with /", "\"site/\""},
      {"site/" + QByteArray(70000, 'x'), "longer than 200 bytes",
       "\"site/xxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
      {longest + "y", "longer than 200 bytes", "\"xxxx"},
      {QByteArray(101, ' ').replace(" ", "\xc3\xa9"), "longer than 200 bytes", "\"\xc3\xa9"},
      {"site/\xff\xfe", "not valid UTF-8", "\"site/"},
      {"site/a\\0b", "control character", "\"site/a?b\""},
      {"site/a\\tb", "control character", "\"site/a?b\""},
      {longest, "", ""},
      {"site/caf\xc3\xa9 a", "", ""},
      {"site//a", "", ""},
  };
  for (const Case& c : cases) {
    IniFile ini(Write("[MQTT]\nENABLED=1\nTOPIC_PREFIX=" + c.ini + "\n"));
    const MqttSettings s = ReadMqttSettings(ini);
    const std::string name = c.ini.left(40).toStdString();
    EXPECT_EQ(s.Problem(), TopicPrefixProblem(s.topicPrefix)) << name;
    if (!*c.why) {
      EXPECT_EQ(s.Problem(), "") << name;
      continue;
    }
    EXPECT_TRUE(s.Problem().startsWith("the topic prefix " + QString::fromUtf8(c.quoted)))
        << name << ": " << s.Problem().toStdString();
    EXPECT_TRUE(s.Problem().contains(c.why)) << name << ": " << s.Problem().toStdString();
    EXPECT_LT(s.Problem().size(), 120) << name;

    TFormMqttSettings form(nullptr, s);
    form.ButtonOK->click();
    EXPECT_EQ(form.result(), 0) << name;
    EXPECT_TRUE(form.LabelError->text().contains(c.why)) << name;
  }
  // Not from a file, but a string can hold one: half of a surrogate pair.
  EXPECT_TRUE(TopicPrefixProblem(QString("site/") + QChar(0xd800)).contains("not valid UTF-8"));
  EXPECT_EQ(TopicPrefixProblem(""), "the topic prefix is empty");
}

TEST_F(IniFixture, LoginIsStoredEncryptedWithTheMailSettingsKey) {
  QFile key(dir.filePath("site.key"));
  key.open(QIODevice::WriteOnly);
  key.write("00112233445566778899aabbccddeeff\nffeeddccbbaa99887766554433221100\n");
  key.close();
  for (const QByteArray& keyLine : {QByteArray(), QByteArray("KEY_FILE=site.key\n")}) {
    Write("[MS]\n" + keyLine);
    MqttSettings s;
    s.enabled = true;
    s.host = "broker.lan";
    s.port = 8884;
    s.tls = true;
    s.user = "logger";
    s.password = "pa ss;wörd";
    s.discovery = true;
    {
      IniFile ini(path);
      WriteMqttSettings(ini, s);
    }
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray stored = f.readAll();
    EXPECT_FALSE(stored.contains("logger")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("pa ss")) << stored.toStdString();
    IniFile ini(path);
    QString keyError;
    const MqttSettings back = ReadMqttSettings(ini, &keyError);
    EXPECT_TRUE(keyError.isEmpty());
    EXPECT_EQ(back.user, "logger");
    EXPECT_EQ(back.password, s.password);
    EXPECT_EQ(back.Broker(), "broker.lan:8884");
    EXPECT_TRUE(back.enabled && back.tls && back.discovery);
  }
  // Another key (a broken key file) reads no login and leaves the stored one alone.
  IniFile ini(path);
  ini.WriteString("MS", "KEY_FILE", "missing.key");
  QString keyError;
  EXPECT_TRUE(ReadMqttSettings(ini, &keyError).password.isEmpty());
  EXPECT_FALSE(keyError.isEmpty());
  const QString storedBefore = ini.ReadString("MQTT", "P2");
  WriteMqttSettings(ini, MqttSettings());
  EXPECT_EQ(ini.ReadString("MQTT", "P2"), storedBefore);
}

TEST_F(IniFixture, AnIpv6BrokerIsWrittenInBracketsAndReadBack) {
  MqttSettings s;
  s.host = "fd00::5";
  s.port = 1999;
  {
    IniFile ini(Write(""));
    WriteMqttSettings(ini, s);
    EXPECT_EQ(ini.ReadString("MQTT", "BROKER"), "[fd00::5]:1999");
  }
  const MqttSettings back = ReadMqttSettings(IniFile(path));
  EXPECT_EQ(back.host, "fd00::5");
  EXPECT_EQ(back.port, 1999);
  s.host = "Broker.LAN";
  EXPECT_EQ(s.BrokerKey(), "broker.lan:1999") << "one broker, one cursor";
}

TEST(MqttSettingsForm, EditsTheValueAndRefusesAnUnusablePrefix) {
  MqttSettings s;
  s.host = "broker.lan";
  TFormMqttSettings form(nullptr, s);
  form.CheckBoxEnabled->setChecked(true);
  form.EditPort->setValue(1999);
  form.EditPassword->setText("pw");
  form.EditTopicPrefix->setText("site/#");
  form.ButtonOK->click();
  EXPECT_FALSE(form.LabelError->text().isEmpty());
  EXPECT_EQ(form.result(), 0);
  form.EditTopicPrefix->setText("site/b");
  form.ButtonOK->click();
  EXPECT_EQ(form.result(), int(QDialog::Accepted));
  EXPECT_TRUE(form.Value().enabled);
  EXPECT_EQ(form.Value().Broker(), "broker.lan:1999");
  EXPECT_EQ(form.Value().password, "pw");
  EXPECT_EQ(form.Value().topicPrefix, "site/b");
}
