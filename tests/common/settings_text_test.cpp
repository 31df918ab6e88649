// Settings text as the program's messages quote it: a huge or binary value never floods a log
// line, a NUL never passes for a number, and a folder that cannot be locked says why.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/DataFolderLock.h"
#include "common/IniFile.h"
#include "common/SystemSettings.h"

namespace {

struct Ini {
  QTemporaryDir dir;
  QString path() const { return dir.filePath("Climora.INI"); }
  void Write(const QByteArray& text) {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
};

TEST(SettingsText, BadValuesAreQuotedShortAndANulIsNoNumber) {
  const QByteArray huge(5 * 1024 * 1024, '5');
  const struct {
    QByteArray value;
    const char* notice;
  } cases[] = {
      {"5s", "Setting PC/PAUSE_INTERVAL = \"5s\" is not a whole number; 10 is used."},
      {huge,
       "Setting PC/PAUSE_INTERVAL = \"5555555555555555555555555555555555555555...\" (5242880 "
       "characters) is not a whole number; 10 is used."},
      {QByteArray("5\0"
                  "0",
                  3),
       "Setting PC/PAUSE_INTERVAL = \"5\\x000\" is not a whole number; 10 is used."},
      {"\x1b[2J7", "Setting PC/PAUSE_INTERVAL = \"\\x1b[2J7\" is not a whole number; 10 is used."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    Ini ini;
    ini.Write("[PC]\nPAUSE_INTERVAL=" + c.value + "\n[DDB]\nAUTO=" + c.value + "\n");
    QStringList notices;
    const SystemSettings s = SystemSettings::Read(IniFile(ini.path()), &notices);
    EXPECT_EQ(s.pauseInterval, 10);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].toStdString(), c.notice);
    EXPECT_EQ(IniFile(ini.path()).ReadInt("DDB", "AUTO", -7), -7);
  }
}

// A read-only data folder: the message gives the system's reason, not only the failure.
TEST(DataFolderLockText, AFolderThatCannotBeWrittenSaysWhy) {
  QTemporaryDir dir;
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
  // root writes into read-only folders, but not into /sys
  DataFolderLock lock(::geteuid() == 0 ? QStringLiteral("/sys") : dir.path(), "test");
  EXPECT_FALSE(lock.Acquire());
  EXPECT_TRUE(lock.HolderText().contains("cannot be locked: ")) << lock.HolderText().toStdString();
  EXPECT_TRUE(lock.HolderText().contains("ermission denied")) << lock.HolderText().toStdString();
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
