#pragma once
// A data folder with a device list and settings, and climorad (or the desktop program) running
// on it as a real process.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "devices/DeviceRecord.h"

struct DataFolder {
  QTemporaryDir dir;
  QString path() const { return dir.path(); }
  QString db() const { return dir.filePath("Climora.db"); }
  void Write(const std::vector<DeviceRecord>& devices, const QByteArray& ini);
  void AddDevice(const DeviceRecord& d);
  // Rows of measured_data for a query's first column (an integer).
  std::vector<long long> Ints(const char* sql) const;
  long long Int(const char* sql) const;
  bool Leftovers() const;  // a -wal or -shm file beside the database
};

class Program {
 public:
  // program: a path; args after it. The process gets no display; env adds "NAME=value" entries.
  Program(const QString& program, const QStringList& args, const QString& workDir = {},
          const QStringList& env = {});
  ~Program();
  bool WaitForLine(const QString& text, int timeoutMs);
  QString Log();
  // Sends sig and waits for the end; false when it did not end within timeoutMs.
  bool SignalAndWait(int sig, int timeoutMs, int* exitCode, qint64* elapsedMs);
  bool WaitForExit(int timeoutMs, int* exitCode);
  qint64 Pid() const { return process_.processId(); }

 private:
  QProcess process_;
  QString log_;
};

// GET path from 127.0.0.1:port; the status and body.
int HttpGet(int port, const QString& path, QByteArray* body);
int FreePort();

// An answer as curl -D - gives it: the status of the first line, the headers, the body.
struct CurlReply {
  int status = 0;
  QByteArray headers, body;
};
// Runs curl with args (which hold -D -) and waits up to waitMs.
CurlReply RunCurl(const QStringList& args, int waitMs);
