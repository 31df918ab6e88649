// Reading device templates: what a file sets, what it leaves alone, and what it refuses.
#include <gtest/gtest.h>

#include "QStringPrint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "devices/DeviceValidation.h"
#include "devices/Templates.h"

namespace {

// A template with all three sections, settings before description, whose values fill every
// settings row; the expected rows for it are kAllRows.
const char* kFull = R"(<?xml version="1.0" encoding="UTF-8"?>
<quendrasensorconfigurator>
  <info><line>First line</line><line>Second line</line></info>
  <settings>
    <commport>/dev/ttyUSB0</commport><baudrate>9600</baudrate><parity>NONE</parity>
    <data>8</data><stopbit>1</stopbit><ipaddress>No use</ipaddress><ipport>0</ipport>
    <slaveid>7</slaveid>
  </settings>
  <description>
    <model>TH-485</model><interface>RS485</interface><protocol>Modbus RTU</protocol>
    <value>Temperature</value><register>0</register><variabletype>I</variabletype>
    <format>0.0</format><measurement>°C</measurement><highlimit>30</highlimit>
    <lowlimit>15</lowlimit><hysteresis>0.5</hysteresis>
  </description>
</quendrasensorconfigurator>)";

// One parse case: the bytes to parse, whether parsing must succeed, the exact rows it must set,
// and the info lines it must yield.
struct Case {
  const char* name;
  const char* xml;
  bool ok;
  std::map<int, QString> rows;  // settings row -> value; every other row must stay unset
  QStringList info;
};

// Rows 1..11 come from the description elements in the order model, interface, protocol, value,
// register, variabletype, format, measurement, highlimit, lowlimit, hysteresis; rows 12..19 come
// from the settings elements commport, baudrate, parity, data, stopbit, ipaddress, ipport,
// slaveid.
const std::map<int, QString> kAllRows = {
    {1, "TH-485"}, {2, "RS485"},         {3, "Modbus RTU"}, {4, "Temperature"}, {5, "0"},
    {6, "I"},      {7, "0.0"},           {8, "°C"},         {9, "30"},          {10, "15"},
    {11, "0.5"},   {12, "/dev/ttyUSB0"}, {13, "9600"},      {14, "NONE"},       {15, "8"},
    {16, "1"},     {17, "No use"},       {18, "0"},         {19, "7"}};

// The failing cases expect no rows and no info lines, so a rejected file leaves the template empty
// even when a value such as the model was read before the error.
const Case kCases[] = {
    {"full template, sections in any order", kFull, true, kAllRows, {"First line", "Second line"}},
    {"description only",
     "<quendrasensorconfigurator><description><model>M</model><register>12</register>"
     "</description></quendrasensorconfigurator>",
     true,
     {{1, "M"}, {5, "12"}},
     {}},
    {"settings only, unknown elements ignored",
     "<quendrasensorconfigurator><extra><model>X</model></extra><settings><ipport>1502</ipport>"
     "<model>not here</model><colour>red</colour></settings></quendrasensorconfigurator>",
     true,
     {{18, "1502"}},
     {}},
    {"first of duplicate elements and sections",
     "<quendrasensorconfigurator><description><model>A</model><model>B</model></description>"
     "<description><model>C</model><register>9</register></description>"
     "</quendrasensorconfigurator>",
     true,
     {{1, "A"}},
     {}},
    {"info: every child node is a line, in order",
     "<quendrasensorconfigurator><info><a>one</a> loose text <b>two <i>nested</i></b>"
     "<!-- a comment --><c/></info><info><line>ignored</line></info>"
     "</quendrasensorconfigurator>",
     true,
     {},
     {"one", "loose text", "two nested", ""}},
    {"values keep their text as written",
     "<quendrasensorconfigurator><description><model> Room 1 &amp; 2 </model><format/>"
     "</description></quendrasensorconfigurator>",
     true,
     {{1, " Room 1 & 2 "}, {7, ""}},
     {}},
    {"wrong root",
     "<sensorconfig><description><model>M</model></description></sensorconfig>",
     false,
     {},
     {}},
    {"malformed after the values",
     "<quendrasensorconfigurator><description><model>M</model></description><info>"
     "</quendrasensorconfigurator>",
     false,
     {},
     {}},
    {"content after the root",
     "<quendrasensorconfigurator><description><model>M</model></description>"
     "</quendrasensorconfigurator><quendrasensorconfigurator/>",
     false,
     {},
     {}},
    {"empty file", "", false, {}, {}},
    {"not XML at all", "model=TH-485\nregister=0\n", false, {}, {}},
};

TEST(Templates, ParseTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TemplateLoadResult res = templates::Parse(QByteArray(c.xml));
    EXPECT_EQ(res.ok(), c.ok) << res.error.toStdString();
    EXPECT_EQ(res.error.isEmpty(), c.ok);
    // Rows are counted from 1 but stored from index 0, so row r is rows[r - 1]; a row missing from
    // the case's map must be unset, which differs from being set to an empty text as row 7 is in
    // the case that keeps values as written.
    for (int row = 1; row <= kSettingsRows; ++row) {
      const auto& got = res.tpl.rows[size_t(row - 1)];
      const auto want = c.rows.find(row);
      if (want == c.rows.end()) {
        EXPECT_FALSE(got.has_value()) << "row " << row;
      } else {
        ASSERT_TRUE(got.has_value()) << "row " << row;
        EXPECT_EQ(*got, want->second) << "row " << row;
      }
    }
    EXPECT_EQ(res.tpl.info, c.info);
  }
}

TEST(Templates, WrongRootNamesBothRoots) {
  // The error text must name both the root that was found and the expected kTemplateRoot.
  const TemplateLoadResult res = templates::Parse("<sensorconfig/>");
  EXPECT_TRUE(res.error.contains("sensorconfig")) << res.error.toStdString();
  EXPECT_TRUE(res.error.contains(kTemplateRoot));
}

TEST(Templates, MalformedXmlNamesTheLine) {
  // The closing tag on the third line is misspelt, so the error is expected to start with that
  // line number, counted from 1.
  const TemplateLoadResult res =
      templates::Parse("<quendrasensorconfigurator>\n<description>\n<model>M</modl>\n");
  EXPECT_TRUE(res.error.startsWith("line 3")) << res.error.toStdString();
}

// A document of `levels` nested "a" elements around "deep", placed where `before` ends.
QByteArray Nested(const char* before, int levels, const char* after) {
  // Each level adds seven bytes, "<a>" plus "</a>"; Nested("x", 2, "y") gives
  // "x<a><a>deep</a></a>y".
  return QByteArray(before) + QByteArray("<a>").repeated(levels) + "deep" +
         QByteArray("</a>").repeated(levels) + after;
}

// Deep nesting ends in an error naming the limit wherever it sits: in a value, in the info
// lines, in a skipped element; 100,000 levels (700 KB) once overflowed the stack.
TEST(Templates, DeepNestingIsAnErrorNotACrash) {
  // Each place puts the nesting under a different kind of element, so the depth limit must hold
  // for values, info lines and skipped content alike, and for a document that never closes.
  const struct {
    const char* name;
    const char* before;
    const char* after;
  } places[] = {
      {"in a value", "<quendrasensorconfigurator><description><model>",
       "</model></description></quendrasensorconfigurator>"},
      {"in the info lines", "<quendrasensorconfigurator><info>",
       "</info></quendrasensorconfigurator>"},
      {"in a skipped section", "<quendrasensorconfigurator><extra>",
       "</extra></quendrasensorconfigurator>"},
      {"in a skipped element of the values", "<quendrasensorconfigurator><settings><colour>",
       "</colour></settings></quendrasensorconfigurator>"},
      {"never closed", "<quendrasensorconfigurator><description><model>", ""},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.name);
    const QByteArray doc = Nested(p.before, 100000, p.after);
    // 100,000 levels at seven bytes each reach 700,000 bytes before the surrounding text is
    // counted.
    ASSERT_GE(doc.size(), 700000);
    const TemplateLoadResult res = templates::Parse(doc);
    EXPECT_FALSE(res.ok());
    EXPECT_TRUE(res.error.contains("nested more than 64 levels")) << res.error.toStdString();
    // Even where the nesting sits inside the model value, row 1 must stay unset after the error.
    EXPECT_FALSE(res.tpl.rows[0].has_value());
    EXPECT_TRUE(res.tpl.info.isEmpty());
  }
}

// Nesting up to the limit still reads, with the text of every level.
TEST(Templates, NestingUpToTheLimitReads) {
  // These three open elements plus kMaxTemplateDepth - 3 nested "a" elements put the deepest
  // element exactly at the limit; one more level must fail, as the second parse checks.
  const char* before = "<quendrasensorconfigurator><description><model>";  // three levels
  const char* after = "</model></description></quendrasensorconfigurator>";
  const TemplateLoadResult atLimit = templates::Parse(Nested(before, kMaxTemplateDepth - 3, after));
  ASSERT_TRUE(atLimit.ok()) << atLimit.error.toStdString();
  // The model's value is the text of every nested level joined, which here is only "deep".
  EXPECT_EQ(atLimit.tpl.rows[0].value_or(""), QString("deep"));
  EXPECT_FALSE(templates::Parse(Nested(before, kMaxTemplateDepth - 2, after)).ok());
}

TEST(Templates, MissingFileIsAnError) {
  QTemporaryDir dir;
  // The folder exists but the file does not; Load must report an error and leave row 1 unset.
  const TemplateLoadResult res = templates::Load(dir.filePath("absent.xml"));
  EXPECT_FALSE(res.ok());
  EXPECT_FALSE(res.tpl.rows[0].has_value());
}

TEST(Templates, LoadReadsUtf16Files) {
  QTemporaryDir dir;
  QFile f(dir.filePath("utf16.xml"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  const QString doc = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><quendrasensorconfigurator><description>"
      "<measurement>\u00B0F</measurement></description></quendrasensorconfigurator>");
  // The byte order mark FF FE marks little-endian UTF-16, and each QChar of the text takes two
  // bytes, hence size() * 2.
  f.write("\xFF\xFE");
  f.write(reinterpret_cast<const char*>(doc.utf16()), doc.size() * 2);
  f.close();
  const TemplateLoadResult res = templates::Load(f.fileName());
  ASSERT_TRUE(res.ok()) << res.error.toStdString();
  // Index 7 is row 8, the measurement units taken from the measurement element.
  EXPECT_EQ(res.tpl.rows[7].value_or(""), QStringLiteral("\u00B0F"));
}

TEST(Templates, ListsXmlFilesOnly) {
  QTemporaryDir dir;
  for (const char* name : {"b.xml", "A.xml", "notes.txt", "c.xml.bak", "upper.XML"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A folder named like a template must not be listed, nor files ending in .txt or .bak.
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub.xml"));
  // The expected list shows upper-case "A.xml" before "b.xml", and accepts the upper-case
  // extension of "upper.XML".
  EXPECT_EQ(templates::List(dir.path()), (QStringList{"A.xml", "b.xml", "upper.XML"}));
  // A missing folder and an empty path both give an empty list rather than an error.
  EXPECT_TRUE(templates::List(dir.filePath("missing")).isEmpty());
  EXPECT_TRUE(templates::List(QString()).isEmpty());
  // The template folder is the application folder, given with its trailing slash, followed by
  // "Sensor".
  EXPECT_EQ(templates::Folder("/opt/climora/"), QString("/opt/climora/Sensor"));
}

// The shipped templates fill every row with values the device dialog accepts, and no two of
// them describe the same device, so all of them can be added to one list.
TEST(Templates, ShippedTemplatesAreCompleteAndUsable) {
  const QString folder = QStringLiteral(CLIMORA_SOURCE_DIR "/resources/Sensor");
  const QStringList files = templates::List(folder);
  ASSERT_GE(files.size(), 8);
  QSet<QString> names, configs, protocols, types;
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const TemplateLoadResult res = templates::Load(folder + "/" + file);
    ASSERT_TRUE(res.ok()) << res.error.toStdString();
    DeviceRecord r;
    // Row i + 1 of the template goes into field i of the record, and every shipped template must
    // set all rows.
    for (int i = 0; i < kSettingsRows; ++i) {
      ASSERT_TRUE(res.tpl.rows[size_t(i)].has_value()) << "row " << i + 1;
      r[i] = *res.tpl.rows[size_t(i)];
    }
    EXPECT_GE(res.tpl.info.size(), 3);
    const RecordProblem p = ValidateDeviceRecord(r, QLocale::c());
    EXPECT_TRUE(p.ok()) << p.message.toStdString();
    // A serial device uses kNoUse as its IP address and a network device uses it as its serial
    // port, never both and never neither.
    const bool serial = r[kInterface] == "RS485";
    EXPECT_EQ(r[kSerialPort] == kNoUse, !serial);
    EXPECT_EQ(r[kIpAddress] == kNoUse, serial);
    names << r[kName];
    // Register, serial port, IP address, TCP port and unit id joined with '|' identify the reading
    // a device makes; two equal keys would make two templates read the same value.
    configs << QStringList{r[kRegister], r[kSerialPort], r[kIpAddress], r[kTcpPort], r[kUnitId]}
                   .join('|');
    protocols << r[kProtocol];
    types << r[kMeasurementType];
  }
  // Equal set and file counts mean no two templates share a name or a reading.
  EXPECT_EQ(names.size(), files.size());
  EXPECT_EQ(configs.size(), files.size());
  // Together the shipped templates must cover exactly these four protocols and these four
  // measurement types.
  EXPECT_EQ(protocols, (QSet<QString>{"Modbus RTU", "Modbus TCP", "YDN RTU", "YDN TCP"}));
  EXPECT_EQ(types, (QSet<QString>{"Temperature", "Humidity", "Absolute Humidity", "ADC"}));
}

}  // namespace
