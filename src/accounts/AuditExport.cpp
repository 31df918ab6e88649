// The audit trail as CSV (RFC 4180): a header line, CRLF line ends, a field in double quotes
// (quotes doubled) when it holds a comma, a quote, CR or LF.
#include <QIODevice>

#include "accounts/Audit.h"

namespace accounts {

namespace {

const char* const kHeader =
    "id,dt,actor,face,action,object,before_json,after_json,prev_hash,hash\r\n";

QByteArray CsvField(const QString& text) {
  QByteArray bytes = text.toUtf8();
  if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') &&
      !bytes.contains('\n'))
    return bytes;
  bytes.replace("\"", "\"\"");
  return '"' + bytes + '"';
}

bool WriteAll(QIODevice& out, const QByteArray& bytes) {
  return out.write(bytes) == bytes.size();
}

}  // namespace

QString ExportCsv(storage::Connection& db, const QDateTime& from, const QDateTime& to,
                  QIODevice& out, long long* rows) {
  long long count = 0;
  bool written = true;
  const QString err = storage::Guard([&] {
    written = WriteAll(out, kHeader);
    if (!written || !HasAuditTrail(db)) return;  // an old file: just the header
    storage::Statement s(db,
                         "select id, dt, actor, face, action, object, before_json, after_json, "
                         "prev_hash, hash from audit_trail where ( :Pfrom = '' or dt >= :Pfrom ) "
                         "and ( :Pto = '' or dt <= :Pto ) order by id;");
    // A repeated hour's wall times: the covering texts take in both of its runs.
    s.BindText("Pfrom", from.isValid() ? storage::CoveringStartText(from) : QString());
    s.BindText("Pto", to.isValid() ? storage::CoveringEndText(to) : QString());
    while (written && s.Next()) {
      QByteArray line = QByteArray::number(s.Int(0));
      for (int i = 1; i < 10; ++i) line += ',' + CsvField(s.Text(i));
      written = WriteAll(out, line + "\r\n");
      if (written) ++count;
    }
  });
  if (rows) *rows = count;
  if (!err.isEmpty()) return err;
  return written ? QString() : QStringLiteral("cannot write: ") + out.errorString();
}

}  // namespace accounts
