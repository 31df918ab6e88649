#pragma once
// A data folder with a real database file (the logger's tables and the audit trail) for the
// audit tests, with a few plain SQL helpers to read and to tamper with it.
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "accounts/Audit.h"
#include "devices/QStringPrint.h"
#include "storage/Database.h"
#include "storage/Schema.h"

struct AuditDb {
  QTemporaryDir dir;
  QString path = dir.filePath("Climora.db");
  std::unique_ptr<storage::Connection> db;

  AuditDb() {
    db = std::make_unique<storage::Connection>(QStringLiteral("test"), path);
    storage::SetUpSchema(*db);
    accounts::SetUpAuditTrail(*db);
  }

  // Appends n rows of one actor; fails the test on an error.
  void AppendRows(int n, const QString& actor = QStringLiteral("desktop:ana")) {
    for (int i = 0; i < n; ++i) {
      const QString err =
          accounts::Append(*db, {actor, "desktop", "settings.change", QStringLiteral("settings"),
                                 QJsonObject{{"PC/PAUSE_INTERVAL", QString::number(i)}},
                                 QJsonObject{{"PC/PAUSE_INTERVAL", QString::number(i + 1)}}});
      if (!err.isEmpty()) throw std::runtime_error(err.toStdString());
    }
  }

  long long Int(const QString& sql) {
    storage::Statement s(*db, sql);
    return s.Next() ? s.Int(0) : -1;
  }
  QStringList Texts(const QString& sql) {
    storage::Statement s(*db, sql);
    QStringList out;
    while (s.Next()) out << s.Text(0);
    return out;
  }
  void Exec(const QString& sql) { db->Exec(sql.toUtf8().constData()); }
};
