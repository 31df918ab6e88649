#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "shell/IniFile.h"
#include "shell/Prompter.h"
#include "shell/Settings.h"

namespace {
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
  WriteIni("[PC]\nPAUSE_INTERVAL=abc\nSAVE_INTERVAL=45\nCOMM_TIMEOUT=0\n"
           "[AS]\nSTART_IN_TRAY=7\nAUTOSTART_LOG=x\n[WS]\nPORT=8080\n");
  TSettingsForm f(nullptr, ini(), prompter);
  EXPECT_EQ(f.PauseInterval(), 10);  // not an integer
  EXPECT_EQ(f.SaveInterval(), 45);
  EXPECT_EQ(f.CommTimeout(), 20);    // outside the dialog's limits
  EXPECT_TRUE(f.StartInTray());      // any integer other than 0
  EXPECT_FALSE(f.AutostartLog());
  EXPECT_EQ(f.WebPort(), 8080);
}

TEST_F(SettingsFixture, OkWritesAllKeysAndTheCloseCheckKeepsTheDialogOpen) {
  TSettingsForm f(nullptr, ini(), prompter);
  f.show();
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
  f.EditIdle->setValue(60);
  f.ButtonOK->click();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.SaveInterval(), 60);
  EXPECT_EQ(IniFile(ini()).ReadInt("PC", "SAVE_INTERVAL", -1), 60);
  EXPECT_EQ(IniFile(ini()).ReadInt("WS", "PORT", -1), 80);
}

TEST_F(SettingsFixture, BadPortIsRefusedAndNothingIsStored) {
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
    EXPECT_EQ(f.PauseInterval(), 10) << text;
    EXPECT_FALSE(QFile::exists(ini())) << text;
    f.EditWsPort->setText("8080");
    f.ButtonOK->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.WebPort(), 8080);
    QFile::remove(ini());
  }
}
