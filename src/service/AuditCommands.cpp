/*
 * Runs the two read-only audit subcommands: RunAuditCommand parses the words after "audit" into
 * Options, opens the database in the data folder and hands it to Verify or Export. A usage error
 * stops with its text and exit code 2 before any database is opened; a missing or unusable
 * database gives 1. Verify checks that the audit trail is whole and, if an anchor is given, that a
 * row kept elsewhere is unchanged. Export writes the trail as CSV within the optional time bounds,
 * either to a file or to standard output.
 */
#include "service/AuditCommands.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <memory>

#include "accounts/Audit.h"
#include "common/IniFile.h"
#include "storage/LocalTime.h"

namespace {

const QString kUsage = QStringLiteral(
    "usage: climorad [--data-dir DIR] audit verify [--anchor ID:HASH]\n"
    "       climorad [--data-dir DIR] audit export [--from DATE] [--to DATE] [--output FILE]\n"
    "DATE: yyyy-MM-dd (the whole day) or yyyy-MM-dd HH:mm[:ss], local time\n");

struct Options {
  QString verb;
  long long anchorId = 0;  // 0: no anchor
  QString anchorHash;
  QDateTime from, to;  // invalid: open
  QString output;      // empty: standard output
};

// A bound of the export: a day alone starts at 00:00 (--from) or ends at its last millisecond
// (--to); an invalid result means the text is no date.
QDateTime ParseBound(const QString& text, bool end) {
  const QString t = text.trimmed();
  // Exactly ten characters is the date-only form; any other length goes to the date-time parser.
  if (t.size() == 10) {
    const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) return {};
    // A bare day used as --to ends at its last millisecond, so rows stamped at any time on that
    // day still fall inside the range.
    return end ? storage::CombineLocal(d, QTime(23, 59, 59, 999), storage::Occurrence::kSecond)
               : storage::CombineLocal(d, QTime(0, 0));
  }
  // Sixteen characters is the yyyy-MM-dd HH:mm form; adding ":00" hands both the minute form and
  // the second form to ParseDateTime with seconds.
  return storage::ParseDateTime(t.size() == 16 ? t + QStringLiteral(":00") : t);
}

QString ParseAnchor(const QString& text, Options& o) {
  // Without a colon, indexOf gives -1, so left(-1) and mid(0) both return the whole text; the
  // colon > 0 test then rejects it.
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  bool ok = false;
  o.anchorId = text.left(colon).toLongLong(&ok);
  // The hash is trimmed and lowered before its length is checked against the audit hash's hex
  // length.
  o.anchorHash = text.mid(colon + 1).trimmed().toLower();
  // ok rejects an id that is not a number, and > 0 rejects 0 and negative ids, since 0 in Options
  // means no anchor.
  if (colon > 0 && ok && o.anchorId > 0 && o.anchorHash.size() == accounts::kAuditHashHexLength)
    return {};
  return QStringLiteral("--anchor %1 is not ID:HASH").arg(IniFile::QuoteValue(text));
}

QString ParseRange(const QString& fromText, const QString& toText, Options& o) {
  // A null text means the option was not given; a text that was given, even an empty one, must
  // parse, or the range is refused.
  if (!fromText.isNull() && !(o.from = ParseBound(fromText, false)).isValid())
    return QStringLiteral("--from %1 is no date").arg(IniFile::QuoteValue(fromText));
  if (!toText.isNull() && !(o.to = ParseBound(toText, true)).isValid())
    return QStringLiteral("--to %1 is no date").arg(IniFile::QuoteValue(toText));
  // Equal bounds are allowed; only a --from later than --to is refused.
  if (o.from.isValid() && o.to.isValid() && o.from > o.to)
    return QStringLiteral("--from lies after --to");
  return {};
}

// The options; an error text when they do not parse or do not fit the verb.
QString ParseOptions(const QStringList& args, Options& o) {
  QCommandLineParser p;
  const QCommandLineOption anchor(QStringLiteral("anchor"), {}, QStringLiteral("ID:HASH"));
  const QCommandLineOption from(QStringLiteral("from"), {}, QStringLiteral("DATE"));
  const QCommandLineOption to(QStringLiteral("to"), {}, QStringLiteral("DATE"));
  const QCommandLineOption output(QStringLiteral("output"), {}, QStringLiteral("FILE"));
  p.addOptions({anchor, from, to, output});
  // parse takes the first word as the program name, so a name is put in front of the arguments.
  if (!p.parse(QStringList{QStringLiteral("climorad audit")} + args)) return p.errorText();
  // Exactly one positional word, the verb, must be given.
  if (p.positionalArguments().size() != 1) return QStringLiteral("name one of verify, export");
  o.verb = p.positionalArguments().front();
  if (o.verb == QLatin1String("verify")) {
    if (p.isSet(from) || p.isSet(to) || p.isSet(output))
      return QStringLiteral("verify takes only --anchor");
    return p.isSet(anchor) ? ParseAnchor(p.value(anchor), o) : QString();
  }
  if (o.verb != QLatin1String("export"))
    return QStringLiteral("unknown audit command %1").arg(IniFile::QuoteValue(o.verb));
  if (p.isSet(anchor)) return QStringLiteral("export takes no --anchor");
  o.output = p.value(output);
  // An empty --output is refused, because an empty output in Options means standard output.
  if (p.isSet(output) && o.output.isEmpty()) return QStringLiteral("--output names no file");
  return ParseRange(p.isSet(from) ? p.value(from) : QString(),
                    p.isSet(to) ? p.value(to) : QString(), o);
}

std::unique_ptr<storage::Connection> OpenDatabase(const QString& dataDir, QTextStream& err) {
  const QString path = QDir(dataDir).absoluteFilePath(QStringLiteral("Climora.db"));
  if (!QFileInfo(path).isFile()) {
    err << "no database " << path << "\n";
    return nullptr;
  }
  try {
    return std::make_unique<storage::Connection>(QStringLiteral("DBConnectionAudit"), path);
  } catch (const storage::DbError& e) {
    err << "the database " << path << " cannot be used: " << e.message() << "\n";
    return nullptr;
  }
}

int Verify(storage::Connection& db, const Options& o, QTextStream& out, QTextStream& err) {
  const accounts::AuditCheck c = accounts::Verify(db);
  // A zero badId with a reason means the trail could not be read at all, not that a row is broken,
  // so it is reported on err instead.
  if (c.badId == 0 && !c.why.isEmpty()) {
    err << "the audit trail cannot be read: " << c.why << "\n";
    return 1;
  }
  if (!c.Whole()) {
    out << "audit trail broken at row " << c.badId << ": " << c.why << "\n";
    return 1;
  }
  out << "audit trail whole: " << c.rows << " rows\n"
      << "last row: " << c.lastId << "\nlast hash: " << c.lastHash << "\n";
  if (o.anchorId > 0) {
    const QString why = accounts::VerifyAnchor(db, o.anchorId, o.anchorHash);
    if (!why.isEmpty()) {
      out << "anchor broken: " << why << "\n";
      return 1;
    }
    out << "anchor row " << o.anchorId << ": unchanged\n";
  } else if (c.lastId > 0) {
    // Deleting the newest rows leaves a whole chain: only a row kept elsewhere shows it.
    out << "keep these two elsewhere; later, audit verify --anchor " << c.lastId << ':'
        << c.lastHash << " shows whether rows up to this one were deleted\n";
  }
  return 0;
}

// To a file (replaced only once the whole export is written), or to standard output.
int Export(storage::Connection& db, const Options& o, QTextStream& out, QTextStream& err) {
  long long rows = 0;
  QString failure;
  if (!o.output.isEmpty()) {
    // QSaveFile writes to a temporary file and replaces the target only on commit; when ExportCsv
    // fails, commit is never called, so an existing file stays as it was.
    QSaveFile file(o.output);
    if (!file.open(QIODevice::WriteOnly))
      failure = file.errorString();
    else if ((failure = accounts::ExportCsv(db, o.from, o.to, file, &rows)).isEmpty() &&
             !file.commit())
      failure = file.errorString();
    if (!failure.isEmpty())
      failure = QStringLiteral("cannot write %1: %2").arg(o.output, failure);
    else
      out << rows << " rows written to " << o.output << "\n";
  } else if (out.flush(); out.device()) {
    failure = accounts::ExportCsv(db, o.from, o.to, *out.device(), &rows);
  } else {
    // When out has no device, the CSV is gathered in a buffer and then appended to out as UTF-8.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    failure = accounts::ExportCsv(db, o.from, o.to, buffer, &rows);
    out << QString::fromUtf8(buffer.data());
  }
  if (failure.isEmpty()) return 0;
  err << failure << "\n";
  return 1;
}

}  // namespace

int RunAuditCommand(const QStringList& args, const QString& dataDir, QTextStream& out,
                    QTextStream& err) {
  Options o;
  const QString usage = ParseOptions(args, o);
  if (!usage.isEmpty()) {
    err << usage << "\n" << kUsage;
    return 2;
  }
  const std::unique_ptr<storage::Connection> db = OpenDatabase(dataDir, err);
  if (!db) return 1;
  // Any verb other than verify that reaches this point is export, since ParseOptions refused every
  // other verb.
  return o.verb == QLatin1String("verify") ? Verify(*db, o, out, err) : Export(*db, o, out, err);
}
