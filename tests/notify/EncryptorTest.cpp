// AES-128-CBC of the mail settings and their stored form in the INI file.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include "notify/Encryptor.h"
#include "notify/NotificationSettings.h"
#include "common/IniFile.h"

namespace {

// Deterministic bytes in which every prefix of Bytes(n) equals Bytes(m) for m < n. That is what
// lets left(16) compare first blocks.
QByteArray Bytes(int n) {
  QByteArray b;
  for (int i = 0; i < n; ++i) b.append(char(i * 7 + 3));
  return b;
}

// Output opens ReadWrite on a copy of outBefore, so a caller can check whether a failing call
// wrote anything over that content.
QByteArray StreamCrypt(const Encryptor& enc, bool encrypt, const QByteArray& in, uint8_t addend,
                       const QByteArray& outBefore = {}) {
  QByteArray inData = in;
  QBuffer input(&inData);
  input.open(QIODevice::ReadOnly);
  QByteArray outData = outBefore;
  QBuffer output(&outData);
  output.open(QIODevice::ReadWrite);
  enc.CryptStream(encrypt, input, output, addend);
  return outData;
}

// NIST SP 800-38A, F.2.1 CBC-AES128: the first block under this key and IV.
CipherKey NistKey(uint8_t addend) {
  CipherKey k;
  const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
  std::copy(key.begin(), key.end(), k.key.begin());
  // baseIv[i] + addend wraps to i for any addend. For example, addend 0x47 gives baseIv[0] = 0xb9,
  // and 0xb9 + 0x47 = 0x100, which wraps to 0. So the effective IV is bytes 0 to 15 every time.
  for (int i = 0; i < 16; ++i) k.baseIv[size_t(i)] = uint8_t(i - addend);  // base + addend = IV
  return k;
}

}  // namespace

TEST(Encryptor, KnownAnswerWithTheIvBuiltFromBaseAndAddend) {
  const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");
  // 0x80 and 0xff make the byte-wise addition of base and addend wrap.
  for (uint8_t addend : {uint8_t(0), uint8_t(0x47), uint8_t(0x80), uint8_t(0xff)}) {
    const QByteArray out = StreamCrypt(Encryptor(NistKey(addend)), true, plain, addend);
    ASSERT_EQ(out.size(), 32) << int(addend);
    // Only the first block is compared. The second is the padding block added because the input
    // filled whole blocks.
    EXPECT_EQ(out.left(16).toHex(), QByteArray("7649abac8119b246cee98e9b12e9197d")) << int(addend);
  }
}

TEST(Encryptor, CiphertextLengthIsTheNextWholeBlock) {
  const Encryptor enc;
  // The length is (n / 16 + 1) * 16 with integer division. For example, 15 gives 16, 16 gives 32
  // and 17 gives 32, and even empty input gives one block.
  for (const auto& [in, out] : std::vector<std::pair<int, int>>{
           {0, 16}, {1, 16}, {2, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}}) {
    EXPECT_EQ(StreamCrypt(enc, true, Bytes(in), 1).size(), out) << in;
  }
}

TEST(Encryptor, RoundTripsEveryLengthAndEachCallStartsAFreshChain) {
  const Encryptor enc;
  // Encrypted again after 41 more calls on the same Encryptor. An equal result shows that no
  // chaining state survives from one call to the next.
  const QByteArray first = StreamCrypt(enc, true, Bytes(20), 9);
  for (int n = 0; n <= 40; ++n) {
    const QByteArray cipher = StreamCrypt(enc, true, Bytes(n), 9);
    EXPECT_EQ(StreamCrypt(enc, false, cipher, 9), Bytes(n)) << n;
  }
  EXPECT_EQ(StreamCrypt(enc, true, Bytes(20), 9), first);
}

TEST(Encryptor, AnotherAddendDoesNotGiveThePlaintextBack) {
  const Encryptor enc;
  for (int n : {0, 2, 16, 33}) {
    // Encryption is taken to succeed, so the optional is dereferenced directly.
    const QByteArray cipher = *enc.Crypt(true, Bytes(n), 0x15);
    const std::optional<QByteArray> back = enc.Crypt(false, cipher, 0x2b);
    // In CBC the IV only enters the first block. For 16 or 33 bytes the last block, which holds
    // the padding, can still decrypt correctly, so only the first block is compared.
    if (back) {  // the padding happened to check out: the first block still differs
      EXPECT_NE(back->left(16), Bytes(n).left(16)) << n;
    }
  }
  EXPECT_NE(StreamCrypt(enc, true, Bytes(8), 1), StreamCrypt(enc, true, Bytes(8), 2));
}

TEST(Encryptor, FailureLeavesTheOutputUntouched) {
  const Encryptor enc;
  const QByteArray sentinel("untouched");
  const QByteArray good = StreamCrypt(enc, true, Bytes(5), 3);
  QByteArray corrupted = good;
  // The failing inputs are: empty, short of one block, one byte past a block boundary, and a
  // corrupted last block. Each must leave the sentinel unchanged.
  corrupted[corrupted.size() - 1] = char(corrupted.back() ^ 0x5a);  // breaks the padding
  for (const QByteArray& bad : {QByteArray(), good.left(15), good + "x", corrupted})
    EXPECT_EQ(StreamCrypt(enc, false, bad, 3, sentinel), sentinel) << bad.toHex().constData();
}

TEST(Encryptor, KeyFileText) {
  // Two lines of 32 hex digits: the key, then the base IV. Both CRLF and LF line ends and either
  // case of hex are accepted.
  const auto k = CipherKey::FromText(
      "00112233445566778899aabbccddeeff\r\n"
      "FFEEDDCCBBAA99887766554433221100\n");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->key[1], 0x11);
  EXPECT_EQ(k->baseIv[0], 0xff);
  // Rejected inputs: empty, too short, a key without its IV line, and a non-hex digit.
  for (const char* bad : {"", "0011", "00112233445566778899aabbccddeeff",
                          "00112233445566778899aabbccddeeff\n00112233445566778899aabbccddeefg"})
    EXPECT_FALSE(CipherKey::FromText(bad).has_value()) << bad;
}

TEST(MailSettingForm, EmptyTextIsOneBlockOfUpperCaseHex) {
  const Encryptor enc;
  // An empty text still stores the two zero bytes of its terminator. These pad to one block, which
  // is 32 hex characters.
  const QString stored = EncodeMailSetting(enc, QString(), kPasswordAddend);
  EXPECT_EQ(stored.size(), 32);
  EXPECT_EQ(stored, stored.toUpper());
  const auto plain = enc.Crypt(false, QByteArray::fromHex(stored.toLatin1()), kPasswordAddend);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, QByteArray(2, '\0'));
}

TEST(MailSettingForm, Utf16LittleEndianWithATerminatingNul) {
  const Encryptor enc;
  const QString text = QString::fromUtf8("mail.example.com Ω😀");
  const QString stored = EncodeMailSetting(enc, text, kHostAddend);
  const auto plain = enc.Crypt(false, QByteArray::fromHex(stored.toLatin1()), kHostAddend);
  ASSERT_TRUE(plain.has_value());
  // text.size() counts UTF-16 units, so the surrogate pair of the emoji contributes two units,
  // four bytes.
  QByteArray expected(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);  // LE host
  expected.append(2, '\0');
  EXPECT_EQ(*plain, expected);
  EXPECT_EQ(DecodeMailSetting(enc, stored, kHostAddend), text);
}

TEST(MailSettingForm, EachKeyHasItsOwnAddend) {
  const Encryptor enc;
  const std::vector<uint8_t> addends = {kHostAddend, kUserNameAddend, kPasswordAddend,
                                        kRecipientsAddend};
  QStringList forms;
  // One text under the four addends must give four distinct forms. Decoding with another key's
  // addend must not give the text back.
  for (uint8_t a : addends) forms << EncodeMailSetting(enc, QStringLiteral("same text"), a);
  forms.removeDuplicates();
  EXPECT_EQ(forms.size(), 4);
  EXPECT_NE(DecodeMailSetting(enc, forms[0], kUserNameAddend), QStringLiteral("same text"));
}

TEST(MailSettingForm, ValuesThatDoNotDecodeReadAsEmpty) {
  const Encryptor enc;
  const QString good = EncodeMailSetting(enc, QStringLiteral("secret"), kPasswordAddend);
  // None of these decodes, so each reads as an empty string rather than partial text. Length 31 is
  // an odd number of hex digits, and 30 is not a whole block.
  for (const QString& bad : {QString(), QStringLiteral("xyz"), good.left(31), good.left(30),
                             good + QStringLiteral("zz"), QString(good).replace(0, 2, "GG")})
    EXPECT_EQ(DecodeMailSetting(enc, bad, kPasswordAddend), QString()) << bad.toStdString();
  // Lower-case hex is accepted on reading, though writing always produces upper case.
  EXPECT_EQ(DecodeMailSetting(enc, good.toLower(), kPasswordAddend), QStringLiteral("secret"));
}

TEST(MailSettingForm, TextWithoutTerminatorRunsToTheEnd) {
  const Encryptor enc;
  // Two UTF-16 units, A and B, with no zero unit after them.
  const QByteArray units("A\0B\0", 4);
  const QString stored = QString::fromLatin1(enc.Crypt(true, units, kHostAddend)->toHex());
  EXPECT_EQ(DecodeMailSetting(enc, stored, kHostAddend), QStringLiteral("AB"));
}

class SettingsFileTest : public ::testing::Test {
 protected:
  // Before the first WriteIni this names file 0, which does not exist yet. WrittenSettingsReadBack
  // relies on Write creating it.
  QString IniPath() const { return dir.filePath(QStringLiteral("Climora%1.INI").arg(files)); }
  // Each text goes to a new file: QSettings may not notice a rewrite within the same second.
  void WriteIni(const QByteArray& text) {
    ++files;
    QFile f(IniPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QTemporaryDir dir;
  int files = 0;
};

TEST_F(SettingsFileTest, WrittenSettingsReadBack) {
  NotificationSettings s;
  s.mailOption = kSendOnConditions;
  s.grouping = kEmailPerCondition;
  // The password contains ';' and '=', which are special in INI text. The hex form keeps them out
  // of the file.
  s.mail = {"smtp.example.com:587", "logger@example.com", "pa;ss=word", "a@x.org; b@y.org"};
  {
    IniFile ini(IniPath());
    NotificationSettingsFile(ini).Write(s);
  }
  IniFile ini(IniPath());
  // For example, the host has 20 characters. That is 40 bytes plus a 2-byte terminator, 42 bytes,
  // which pad to 48 cipher bytes and 96 hex characters.
  for (const char* key : {"P1", "P2", "P3", "P4"}) {
    const QString v = ini.ReadString("MS", key);
    EXPECT_TRUE(v.size() >= 32 && v.size() % 32 == 0 && v == v.toUpper()) << key;
  }
  EXPECT_FALSE(ini.ReadString("MS", "P3").contains("pa"));
  EXPECT_EQ(ini.ReadInt("NEC", "MAIL_CONFIG", -1), 2);
  EXPECT_EQ(ini.ReadInt("NEC", "NTF_CONFIG", -1), 1);
  const NotificationSettings r = NotificationSettingsFile(ini).Read();
  EXPECT_EQ(r.mail.host, s.mail.host);
  EXPECT_EQ(r.mail.userName, s.mail.userName);
  EXPECT_EQ(r.mail.password, s.mail.password);
  EXPECT_EQ(r.mail.recipients, s.mail.recipients);
  EXPECT_EQ(r.mailOption, kSendOnConditions);
  EXPECT_EQ(r.grouping, kEmailPerCondition);  // kept with the conditions option
}

TEST_F(SettingsFileTest, OptionsFromTheFile) {
  struct Case {
    const char* nec;
    int option, grouping;
  };
  // Missing, out-of-range or non-numeric values read as 0. Grouping 1 is dropped to 0 with option
  // 1, but kept with option 0 and, as the test above shows, with option 2.
  for (const Case& c : std::vector<Case>{
           {"", 0, 0},
           {"MAIL_CONFIG=1\nNTF_CONFIG=2\n", 1, 2},
           {"MAIL_CONFIG=1\nNTF_CONFIG=1\n", 1, 0},  // one mail per condition needs conditions
           {"MAIL_CONFIG=0\nNTF_CONFIG=1\n", 0, 1},
           {"MAIL_CONFIG=7\nNTF_CONFIG=-1\n", 0, 0},
           {"MAIL_CONFIG=two\nNTF_CONFIG=\n", 0, 0},
       }) {
    WriteIni(QByteArray("[NEC]\n") + c.nec);
    IniFile ini(IniPath());
    const NotificationSettings r = NotificationSettingsFile(ini).Read();
    EXPECT_EQ(r.mailOption, c.option) << c.nec;
    EXPECT_EQ(r.grouping, c.grouping) << c.nec;
    EXPECT_TRUE(r.mail.host.isEmpty() && r.mail.password.isEmpty());
  }
}

TEST_F(SettingsFileTest, KeyFileNamedInTheIni) {
  QFile key(dir.filePath("mail.key"));
  ASSERT_TRUE(key.open(QIODevice::WriteOnly));
  // The INI names only "mail.key", and the file sits beside the INI. The test's working directory
  // is not that folder, so the name is found relative to the INI.
  key.write("0f0e0d0c0b0a09080706050403020100\n00000000000000000000000000000001\n");
  key.close();
  WriteIni("[MS]\nKEY_FILE=mail.key\n");
  NotificationSettings s;
  s.mail.password = "hidden";
  {
    IniFile ini(IniPath());
    NotificationSettingsFile f(ini);
    EXPECT_TRUE(f.keyError().isEmpty());
    f.Write(s);
    EXPECT_EQ(f.Read().mail.password, QStringLiteral("hidden"));
  }
  IniFile ini(IniPath());
  // What was written with the file's key does not decode with the default Encryptor, which shows
  // the key file was really used.
  EXPECT_TRUE(
      DecodeMailSetting(Encryptor(), ini.ReadString("MS", "P3"), kPasswordAddend).isEmpty());
}

TEST_F(SettingsFileTest, UnusableKeyFileLeavesStoredValuesAlone) {
  // A key file that cannot be loaded is reported by name. The password reads as empty, and Write
  // keeps the stored P3 while still updating the options.
  WriteIni("[MS]\nKEY_FILE=missing.key\nP3=0123\n");
  IniFile ini(IniPath());
  NotificationSettingsFile f(ini);
  EXPECT_TRUE(f.keyError().contains("missing.key"));
  NotificationSettings s = f.Read();
  EXPECT_TRUE(s.mail.password.isEmpty());
  s.mailOption = kSendImmediately;
  f.Write(s);
  EXPECT_EQ(ini.ReadString("MS", "P3"), QStringLiteral("0123"));
  EXPECT_EQ(ini.ReadInt("NEC", "MAIL_CONFIG", -1), 1);
}
