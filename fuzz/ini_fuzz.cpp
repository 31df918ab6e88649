// The INI file as the program reads it at start: the system settings and the notification
// settings (with the stored mail settings decrypted) from an arbitrary file beside a key file.
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "notify/NotificationSettings.h"
#include "common/IniFile.h"
#include "common/SystemSettings.h"

namespace {

QTemporaryDir& Dir() {
  static QTemporaryDir dir;
  return dir;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  f.write(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Dir().isValid()) std::abort();
  // A usable key file the fuzzed INI may name.
  WriteFile(Dir().filePath("key.txt"),
            "00112233445566778899AABBCCDDEEFF\n0123456789ABCDEF0123456789ABCDEF\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A new name each time: the settings layer caches files by name and modification time.
  static unsigned serial = 0;
  const QString path = Dir().filePath(QStringLiteral("Climora%1.INI").arg(serial++ % 64));
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  WriteFile(path, bytes);
  {
    IniFile ini(path);
    const SystemSettings sys = SystemSettings::Read(ini);
    (void)sys.IntervalsValid();
    const NotificationSettingsFile file(ini);
    const NotificationSettings s = file.Read();
    if (s.mailOption < kDoNotSend || s.mailOption > kSendOnConditions) std::abort();
    if (s.grouping < kAllInOneEmail || s.grouping > kEmailPerEvent) std::abort();
  }
  QFile::remove(path);

  // The stored mail setting decoder on the raw text, and the port box check.
  const QString text = QString::fromUtf8(bytes);
  const Encryptor enc;
  const QString plain = DecodeMailSetting(enc, text, kHostAddend);
  if (!plain.isEmpty() &&
      DecodeMailSetting(enc, EncodeMailSetting(enc, plain, kHostAddend), kHostAddend) != plain)
    std::abort();
  uint16_t port = 0;
  if (ValidatePortText(text, &port).isEmpty() && port == 0) std::abort();
  return 0;
}
