/*
 * Checks how settings are read from and written to the INI file named after the program, both
 * through SystemSettings::Read and through the settings dialog that holds them. Unparsable or
 * out-of-range values fall back to defaults with one notice per key, while a missing key gives its
 * default silently. On OK the dialog writes its values before checking that the save interval
 * exceeds the reading interval, and it stays open while that check fails. A bad web port is
 * refused before anything is stored.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include "common/IniFile.h"
#include "desktop/shell/Prompter.h"
#include "desktop/shell/Settings.h"

namespace {
// Each test gets its own folder, so the INI file is absent until WriteIni creates it. Opening
// WriteOnly truncates, so every call replaces the whole file.
struct SettingsFixture : ::testing::Test {
  QTemporaryDir dir;
  ScriptedPrompter prompter;
  QString ini() const { return dir.filePath("Climora.INI"); }
  void WriteIni(const QByteArray& text) {
    QFile f(ini());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
};
}  // namespace

TEST(IniPath, IsTheProgramPathWithIniExtension) {
  // Only the extension is replaced: a name without one gains .INI, and .exe is swapped for it.
  EXPECT_EQ(IniFile::PathForProgram("/opt/climora/Climora"), "/opt/climora/Climora.INI");
  EXPECT_EQ(IniFile::PathForProgram("C:/Climora/Climora.exe"), "C:/Climora/Climora.INI");
}

TEST_F(SettingsFixture, MissingFileGivesDefaults) {
  TSettingsForm f(nullptr, ini(), prompter);
  EXPECT_EQ(f.PauseInterval(), 10);
  EXPECT_EQ(f.SaveInterval(), 30);
  EXPECT_EQ(f.CommTimeout(), 20);
  EXPECT_FALSE(f.StartInTray());
  EXPECT_FALSE(f.AutostartLog());
  EXPECT_EQ(f.WebPort(), 80);
  EXPECT_FALSE(QFile::exists(ini()));  // created at the first confirmation only
}

TEST_F(SettingsFixture, BadValuesReadAsDefaultsGoodOnesAsWritten) {
  WriteIni(
      "[PC]\nPAUSE_INTERVAL=abc\nSAVE_INTERVAL=45\nCOMM_TIMEOUT=0\n"
      "[AS]\nSTART_IN_TRAY=7\nAUTOSTART_LOG=x\n[WS]\nPORT=8080\n");
  TSettingsForm f(nullptr, ini(), prompter);
  EXPECT_EQ(f.PauseInterval(), 10);  // not an integer
  EXPECT_EQ(f.SaveInterval(), 45);
  EXPECT_EQ(f.CommTimeout(), 20);  // outside the dialog's limits
  EXPECT_TRUE(f.StartInTray());    // any integer other than 0
  // "x" is not a whole number, so the default false is kept.
  EXPECT_FALSE(f.AutostartLog());
  EXPECT_EQ(f.WebPort(), 8080);
}

TEST_F(SettingsFixture, OutOfRangeOrUnparsableValuesReadAsDefaultsWithANotice) {
  struct Case {
    const char* ini;
    int SystemSettings::*field;  // null for the port
    int value;
    const char* notice;  // null: none
  } cases[] = {
      {"[WS]\nPORT=70000\n", nullptr, 80,
       "Setting WS/PORT = \"70000\" is outside 1 to 65535; 80 is used."},
      {"[WS]\nPORT=-1\n", nullptr, 80,
       "Setting WS/PORT = \"-1\" is outside 1 to 65535; 80 is used."},
      {"[WS]\nPORT=0\n", nullptr, 80, "Setting WS/PORT = \"0\" is outside 1 to 65535; 80 is used."},
      {"[WS]\nPORT=http\n", nullptr, 80,
       "Setting WS/PORT = \"http\" is not a whole number; 80 is used."},
      {"[WS]\nPORT=65535\n", nullptr, 65535, nullptr},
      {"[WS]\nPORT= 8080 \n", nullptr, 8080, nullptr},
      {"[WS]\n", nullptr, 80, nullptr},  // missing: the default without a notice
      {"[PC]\nPAUSE_INTERVAL=301\n", &SystemSettings::pauseInterval, 10,
       "Setting PC/PAUSE_INTERVAL = \"301\" is outside 1 to 300; 10 is used."},
      {"[PC]\nSAVE_INTERVAL=4294967326\n", &SystemSettings::saveInterval, 30,
       "Setting PC/SAVE_INTERVAL = \"4294967326\" is outside 1 to 3600; 30 is used."},
      {"[PC]\nSAVE_INTERVAL=3600\n", &SystemSettings::saveInterval, 3600, nullptr},
      {"[PC]\nCOMM_TIMEOUT=0\n", &SystemSettings::commTimeout, 20,
       "Setting PC/COMM_TIMEOUT = \"0\" is outside 1 to 60; 20 is used."},
  };
  // Every case rewrites the file, so keys from earlier cases never reach later ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    QStringList notices;
    const SystemSettings s = SystemSettings::Read(IniFile(ini()), &notices);
    // With no member pointer, the port is compared as an int. The " 8080 " case shows that spaces
    // around a value are accepted.
    EXPECT_EQ(c.field ? s.*c.field : int(s.webPort), c.value);
    // Each bad value gives exactly one notice, quoting the raw text together with the range or
    // parse failure and the default used.
    EXPECT_EQ(notices, c.notice ? QStringList{QString::fromUtf8(c.notice)} : QStringList{});
  }
  // The dialog holds the same values and hands the notices on, one per key.
  WriteIni("[PC]\nPAUSE_INTERVAL=abc\n[AS]\nSTART_IN_TRAY=yes\n[WS]\nPORT=70000\n");
  // Notices come one per bad key in the order PC, AS, WS. "yes" is rejected even though any
  // nonzero integer counts as true.
  TSettingsForm f(nullptr, ini(), prompter);
  EXPECT_EQ(f.WebPort(), 80);
  EXPECT_EQ(f.PauseInterval(), 10);
  EXPECT_EQ(f.ReadNotices(),
            (QStringList{"Setting PC/PAUSE_INTERVAL = \"abc\" is not a whole number; 10 is used.",
                         "Setting AS/START_IN_TRAY = \"yes\" is not a whole number; 0 is used.",
                         "Setting WS/PORT = \"70000\" is outside 1 to 65535; 80 is used."}));
}

TEST_F(SettingsFixture, OkWritesAllKeysAndTheCloseCheckKeepsTheDialogOpen) {
  TSettingsForm f(nullptr, ini(), prompter);
  f.show();
  // Equal intervals of 30 s break the rule that saving must take longer than reading.
  f.EditPause->setValue(30);
  f.EditIdle->setValue(30);
  f.ButtonOK->click();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].caption, "Error");
  EXPECT_EQ(prompter.asked[0].text,
            "File save interval must be greater than sensor reading interval.");
  EXPECT_TRUE(f.isVisible());
  IniFile stored(ini());
  EXPECT_EQ(stored.ReadInt("PC", "PAUSE_INTERVAL", -1), 30);  // written before the check
  f.ButtonCancel->click();  // restores the held values, which fail again
  EXPECT_EQ(prompter.asked.size(), 2u);
  EXPECT_TRUE(f.isVisible());
  // A 60 s save against a 30 s read passes, so the dialog closes and both the held value and the
  // file show 60. The untouched port is still written with its default of 80.
  f.EditIdle->setValue(60);
  f.ButtonOK->click();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.SaveInterval(), 60);
  EXPECT_EQ(IniFile(ini()).ReadInt("PC", "SAVE_INTERVAL", -1), 60);
  EXPECT_EQ(IniFile(ini()).ReadInt("WS", "PORT", -1), 80);
}

TEST_F(SettingsFixture, BadPortIsRefusedAndNothingIsStored) {
  // An empty text, zero and values above 65535 are each refused.
  const char* bad[] = {"", "0", "65536", "99999"};
  for (const char* text : bad) {
    TSettingsForm f(nullptr, ini(), prompter);
    f.show();
    f.EditPause->setValue(5);
    f.EditWsPort->setText(text);
    prompter.asked.clear();
    f.ButtonOK->click();
    EXPECT_TRUE(f.isVisible()) << text;
    ASSERT_EQ(prompter.asked.size(), 1u) << text;
    EXPECT_TRUE(prompter.asked[0].text.contains("port")) << text;
    // The held values stay at their defaults, so the 5 s reading interval was not taken.
    EXPECT_EQ(f.PauseInterval(), 10) << text;
    // The port is refused before the file is written, unlike the interval check, which writes
    // first.
    EXPECT_FALSE(QFile::exists(ini())) << text;
    f.EditWsPort->setText("8080");
    f.ButtonOK->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.WebPort(), 8080);
    // Removing the file makes the next case start again without one.
    QFile::remove(ini());
  }
}
