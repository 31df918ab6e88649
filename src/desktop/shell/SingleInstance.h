#pragma once
// One running copy per user session. The first copy holds a lock file (a copy killed without
// cleaning up leaves a stale lock that the next start removes) and a local server named
// "QuendraClimora"; a second copy asks it to come forward and ends.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <functional>
#include <memory>

inline constexpr const char* kInstanceName = "QuendraClimora";
inline constexpr const char* kRestoreMessage = "CLIMORA_RESTORE_MSG";

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QString name = QString::fromLatin1(kInstanceName));
  ~SingleInstance() override;

  // True when this is the first copy; it then listens for restore requests.
  bool Acquire();
  // Second copy: asks the running copy to come forward. False when it could not be reached.
  bool RequestRestore(int timeoutMs = 2000);

 signals:
  void RestoreRequested();

 private:
  void OnNewConnection();

  QString name_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};
