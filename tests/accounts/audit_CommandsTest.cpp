// The CSV export and climorad's "audit verify" / "audit export", run as the subcommand table
// runs them.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include "audit_TestDb.h"
#include "service/AuditCommands.h"

using namespace accounts;

namespace {

// RFC 4180 read back: records of fields; quoted fields may hold commas, quotes and line ends.
std::vector<QStringList> ParseCsv(const QString& text) {
  // A small state machine. Inside quotes, a doubled quote gives one quote and everything else,
  // line ends included, is kept. Outside quotes, a comma ends a field and only CRLF ends a record.
  // A bare LF or CR is kept as text.
  std::vector<QStringList> records;
  QStringList fields;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      // The pair is consumed together by the ++i, so "" inside a quoted field yields one quote.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += '"', ++i;
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields << field, field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Fields after the last CRLF are never pushed, so a CSV that does not end in CRLF loses its
      // last record.
      fields << field, field.clear(), ++i;
      records.push_back(fields), fields.clear();
    } else {
      field += c;
    }
  }
  return records;
}

// Four rows with awkward text, placed on four days (the export only reads dt).
struct ExportDb : AuditDb {
  // The four object texts cover a plain value, a comma, quotes, and both LF and CRLF inside one
  // field. Both JSON columns also hold a comma, a quote and a newline.
  ExportDb() {
    const char* objects[] = {"plain", "a,b", "say \"hi\"", "line1\nline2\r\nline3"};
    for (const char* o : objects)
      EXPECT_EQ(Append(*db, {"desktop:ana", "desktop", "device.edit", QString::fromUtf8(o),
                             QJsonObject{{"name", "x,\"y\""}}, QJsonObject{{"name", "z\nw"}}}),
                "");
    // Row 2 sits exactly on a midnight and row 3 on the last millisecond of its day, so the range
    // tests show whether both bounds are inclusive.
    Exec(
        "update audit_trail set dt = case id when 1 then '2024-03-01 09:00:00.000' "
        "when 2 then '2024-03-02 00:00:00.000' when 3 then '2024-03-03 23:59:59.999' "
        "else '2024-03-04 00:00:00.000' end");
  }
  // Reads all ten columns as text in table order, which is the CSV's column order. The where
  // clause is pasted in as given.
  std::vector<QStringList> Stored(const QString& where) {
    std::vector<QStringList> out;
    storage::Statement s(*db, "select * from audit_trail where " + where + " order by id");
    while (s.Next()) {
      QStringList r;
      for (int i = 0; i < 10; ++i) r << s.Text(i);
      out.push_back(r);
    }
    return out;
  }
};

const QStringList kHeader = {"id",     "dt",          "actor",      "face",      "action",
                             "object", "before_json", "after_json", "prev_hash", "hash"};

TEST(AuditExport, RangeAsRfc4180WithEveryFieldIntact) {
  ExportDb t;
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  long long rows = -1;
  // Both bounds are inclusive. Row 2 at 00:00:00.000 and row 3 at 23:59:59.999 are in, and rows 1
  // and 4 fall outside, so rows becomes 2.
  ASSERT_EQ(ExportCsv(*t.db, QDateTime(QDate(2024, 3, 2), QTime(0, 0)),
                      QDateTime(QDate(2024, 3, 3), QTime(23, 59, 59, 999)), out, &rows),
            "");
  EXPECT_EQ(rows, 2);
  const QString text = QString::fromUtf8(out.data());
  EXPECT_TRUE(
      text.startsWith("id,dt,actor,face,action,object,before_json,after_json,prev_hash,"
                      "hash\r\n2,2024-03-02 00:00:00.000,desktop:ana,desktop,device.edit,"
                      R"("a,b",)"))
      << text.toStdString();
  // The embedded quotes are doubled inside a quoted field.
  EXPECT_TRUE(text.contains(R"(,"say ""hi""",)")) << text.toStdString();
  EXPECT_FALSE(text.contains("line1"));  // row 4 lies after the range
  EXPECT_TRUE(text.endsWith("\r\n"));
  std::vector<QStringList> expected = {kHeader};
  for (const QStringList& r : t.Stored("id in (2, 3)")) expected.push_back(r);
  // Parsing the output back and comparing it with the stored columns proves no field was cut or
  // altered.
  EXPECT_EQ(ParseCsv(text), expected);

  QBuffer all;
  all.open(QIODevice::WriteOnly);
  // Default-constructed QDateTime values leave both ends open.
  ASSERT_EQ(ExportCsv(*t.db, {}, {}, all, &rows), "");  // open bounds: every row
  EXPECT_EQ(rows, 4);
  expected = {kHeader};
  for (const QStringList& r : t.Stored("1")) expected.push_back(r);
  EXPECT_EQ(ParseCsv(QString::fromUtf8(all.data())), expected);
  // Index 4 is the fourth data row because index 0 is the header. Column 5 is object.
  EXPECT_EQ(expected[4][5], "line1\nline2\r\nline3");
  EXPECT_TRUE(QString::fromUtf8(all.data()).contains("\"line1\nline2\r\nline3\""));

  QBuffer readOnly;
  readOnly.open(QIODevice::ReadOnly);
  // A device that cannot be written gives an error string starting "cannot write" instead of a
  // partial export.
  EXPECT_TRUE(ExportCsv(*t.db, {}, {}, readOnly).startsWith("cannot write"));
}

// code stays -1 unless RunAuditCommand ran.
struct Command {
  QString out, err;
  int code = -1;
};
// Both streams write into the Command's strings, so a test sees exactly what would reach standard
// output and standard error.
Command Audit(const QStringList& args, const QString& dataDir) {
  Command c;
  QTextStream out(&c.out), err(&c.err);
  c.code = RunAuditCommand(args, dataDir, out, err);
  return c;
}

TEST(AuditCommand, UsageErrorsAreRefusedBeforeAnyFileIsOpened) {
  // An empty folder: a usage error must win over the missing database, which would give code 1.
  QTemporaryDir empty;
  const struct {
    QStringList args;
    const char* says;
  } cases[] = {
      {{}, "name one of verify, export"},
      {{"check"}, "unknown audit command \"check\""},
      {{"verify", "export"}, "name one of verify, export"},
      {{"verify", "--from", "2024-01-01"}, "verify takes only --anchor"},
      {{"verify", "--anchor", "5"}, "--anchor \"5\" is not ID:HASH"},
      {{"verify", "--anchor", "x:" + QString(64, 'a')}, "is not ID:HASH"},
      {{"export", "--anchor", "1:" + QString(64, 'a')}, "export takes no --anchor"},
      {{"export", "--from", "2024-02-30"}, "--from \"2024-02-30\" is no date"},
      {{"export", "--to", "yesterday"}, "--to \"yesterday\" is no date"},
      {{"export", "--from", "2024-03-02", "--to", "2024-03-01"}, "--from lies after --to"},
      {{"export", "--output"}, "Missing value after '--output'."},
      {{"export", "--bogus"}, "Unknown option 'bogus'."},
  };
  // Each bad call exits with code 2, prints its reason and the usage text on standard error, and
  // writes nothing to standard output.
  for (const auto& c : cases) {
    const Command r = Audit(c.args, empty.path());
    EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("usage: climorad")) << r.err.toStdString();
    EXPECT_EQ(r.out, "");
  }
  // Valid arguments in a folder without a database exit with code 1, and the check must not create
  // the file.
  const Command missing = Audit({"verify"}, empty.path());
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.startsWith("no database ")) << missing.err.toStdString();
  EXPECT_FALSE(QFile::exists(empty.filePath("Climora.db")));  // never made by a check
}

TEST(AuditCommand, VerifySaysWholeOrNamesTheBrokenRowAndChecksTheAnchor) {
  AuditDb t;
  t.AppendRows(3);
  const QString last = t.Texts("select hash from audit_trail where id = 3").value(0);
  // Reports the row count, the last id and its hash, and the anchor argument to keep for a later
  // check.
  Command r = Audit({"verify"}, t.dir.path());
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(
      r.out.startsWith("audit trail whole: 3 rows\nlast row: 3\nlast hash: " + last +
                       "\nkeep these two elsewhere; later, audit verify --anchor 3:" + last))
      << r.out.toStdString();
  r = Audit({"verify", "--anchor", "3:" + last}, t.dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.endsWith("anchor row 3: unchanged\n")) << r.out.toStdString();

  // Deleting the newest row leaves rows 1 and 2 still chained, so only the saved anchor reveals
  // the loss.
  t.Exec("delete from audit_trail where id = 3");
  r = Audit({"verify", "--anchor", "3:" + last}, t.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.endsWith("anchor broken: row 3 is gone: the newest rows were deleted\n"))
      << r.out.toStdString();

  // Editing a row's contents breaks its hash. Verify names the first bad row and exits with code
  // 1.
  t.Exec("update audit_trail set object = 'other' where id = 2");
  r = Audit({"verify"}, t.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "audit trail broken at row 2: row 2 was changed: its hash does not match its "
            "contents\n");
}

TEST(AuditCommand, ExportWritesTheDaysAskedForToAFileOrStandardOutput) {
  ExportDb t;
  // A date-only --to covers the whole day, so row 3 at 23:59:59.999 on 3 March is included.
  Command r = Audit({"export", "--from", "2024-03-02", "--to", "2024-03-03"}, t.dir.path());
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  std::vector<QStringList> expected = {kHeader};
  for (const QStringList& row : t.Stored("id in (2, 3)")) expected.push_back(row);
  EXPECT_EQ(ParseCsv(r.out), expected);

  const QString file = t.dir.filePath("trail.csv");
  // Shows the --from=value form and times given with minutes or with seconds. Row 1 at 09:00 and
  // row 2 at exactly 00:00:00 both lie on the inclusive bounds.
  r = Audit({"export", "--from=2024-03-01 09:00", "--to", "2024-03-02 00:00:00", "--output", file},
            t.dir.path());
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  // With --output the CSV goes to the file and standard output carries only the count.
  EXPECT_EQ(r.out, "2 rows written to " + file + "\n");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  expected = {kHeader};
  for (const QStringList& row : t.Stored("id in (1, 2)")) expected.push_back(row);
  EXPECT_EQ(ParseCsv(QString::fromUtf8(f.readAll())), expected);

  // A folder that does not exist cannot be written: code 1 and a "cannot write" message.
  r = Audit({"export", "--output", t.dir.filePath("no/such/folder/trail.csv")}, t.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.startsWith("cannot write ")) << r.err.toStdString();
}

}  // namespace
