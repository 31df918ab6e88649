#pragma once
// Real processes for the whole-program checks: a child started with fork/exec (output to a
// file, signals by pid, a bounded wait), the device simulator, and a data folder holding
// Climora.INI and a Climora.db with simulated Modbus TCP devices.
#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <optional>

class ChildProcess {
 public:
  // Starts program with args; stdout and stderr go to logPath. env adds "NAME=value" entries.
  ChildProcess(const QString& program, const QStringList& args, const QString& logPath,
               const QStringList& env = {});
  ~ChildProcess();  // a child still running is killed and reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  bool Signal(int sig);
  // Waits up to ms for the end; true when it has ended.
  bool Wait(int ms);
  bool Exited() const { return ended_ && exited_; }
  int ExitCode() const { return code_; }      // when Exited()
  int TermSignal() const { return signal_; }  // when ended by a signal
  QString Log() const;
  // Waits up to ms until the output holds text.
  bool WaitForOutput(const QString& text, int ms);

 private:
  void Reap(int status);

  QString logPath_;
  pid_t pid_ = -1;
  bool ended_ = false;
  bool exited_ = false;
  int code_ = -1;
  int signal_ = 0;
};

// A free TCP port on 127.0.0.1 at the time of asking.
int FreePort();

// climora-sim with its Modbus TCP port chosen by the system.
class Simulator {
 public:
  Simulator(const QString& program, const QString& logPath);
  bool ok() const { return modbusPort_ > 0; }
  int modbusPort() const { return modbusPort_; }
  QString Log() const { return process_.Log(); }

 private:
  ChildProcess process_;
  int modbusPort_ = 0;
};

struct FolderSetup {
  int devices = 8;
  int pauseInterval = 4;
  int saveInterval = 5;
  int commTimeout = 1;
  int modbusPort = 0;
  int webPort = 0;
  bool autostart = true;
};

// Creates the schema, the device rows (devices first to last of the simulated units) and the INI
// file. Returns an error text, empty on success.
QString WriteDataFolder(const QString& dir, const FolderSetup& setup);
// Adds devices with numbers from (first) to (last), 1-based, to an existing database.
QString AddSimDevices(const QString& dbPath, int first, int last, int modbusPort);

// Opens dbPath read-only and returns one integer result; nullopt when the query fails.
std::optional<long long> QueryInt(const QString& dbPath, const QString& sql);
// Opens dbPath read-only and returns the first column of every row as text.
std::optional<QStringList> QueryTexts(const QString& dbPath, const QString& sql);
