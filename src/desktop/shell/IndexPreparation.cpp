/*
 * Checks once for the time index and, when it is missing, builds it on a worker thread with its
 * own connection, while a progress window without a cancel button runs in a local event loop.
 */
#include "desktop/shell/IndexPreparation.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <atomic>

#include "storage/Database.h"
#include "storage/Schema.h"

void PrepareTimeIndex(const QString& dbPath) {
  long long records = 0;
  try {
    storage::Connection db(QStringLiteral("IndexCheck"), dbPath);
    // The check connection closes at the end of this block, before the build connection opens.
    if (!storage::TimeIndexMissing(db)) return;
    records = storage::RecordEstimate(db);
  } catch (const storage::DbError&) {
    return;
  }
  QProgressDialog progress(
      QStringLiteral("Preparing the database: building the time index over about %1 records.\n"
                     "This is done once and can take a minute.")
          .arg(records),
      QString(), 0, 0);
  progress.setWindowTitle(QStringLiteral("Climora"));
  progress.setMinimumDuration(0);
  progress.setCancelButton(nullptr);
  progress.show();
  // The loop keeps the progress window painting. finished quits the loop, and wait ensures the
  // thread has ended before it is deleted and before dbPath, captured by reference, goes out of
  // scope.
  QEventLoop loop;
  QThread* worker = QThread::create([&dbPath] {
    try {
      storage::Connection db(QStringLiteral("IndexBuild"), dbPath);
      storage::CreateTimeIndex(db);
    } catch (const storage::DbError&) {
      // the main window's own set-up reports a database it cannot use
    }
  });
  QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
  worker->start();
  loop.exec();
  worker->wait();
  delete worker;
}
