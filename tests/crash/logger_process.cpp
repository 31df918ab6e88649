/*
 * Starts and watches real child processes for the whole-program tests, builds their data folder,
 * and reads the database beside them. ChildProcess forks and execs a program with its output
 * appended to a log file. Running polls waitpid without blocking and records the end once through
 * Reap; Signal, Wait and WaitForOutput all go through it, so a child already reaped is never
 * signalled. Simulator starts climora-sim on a port the system chooses and reads that port back
 * from its output. WriteDataFolder fills Climora.db with numbered simulated devices and writes
 * Climora.INI, and QueryInt and QueryTexts read the file through a connection that cannot change
 * it.
 */
#include "logger_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <chrono>
#include <thread>
#include <vector>

#include "acquisition/sim_process.h"
#include "devices/DeviceList.h"
#include "storage/Database.h"
#include "storage/Schema.h"

namespace {

// The polling step shared by Wait and WaitForOutput; 20 ms bounds how late either notices the end
// or the awaited text.
void Nap() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

ChildProcess::ChildProcess(const QString& program, const QStringList& args, const QString& logPath,
                           const QStringList& env)
    : logPath_(logPath) {
  // The converted bytes live in storage so that the pointers in argv stay valid up to execve;
  // argv[0] is also the path execve runs.
  std::vector<QByteArray> storage{program.toLocal8Bit()};
  for (const QString& a : args) storage.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<QByteArray> envText;
  for (const QString& e : env) envText.push_back(e.toLocal8Bit());
  std::vector<char*> envp;  // the added entries first: they win over inherited ones
  for (QByteArray& e : envText) envp.push_back(e.data());
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  // Converted before fork, so the child itself only calls open, dup2, close, execve and _exit.
  const QByteArray logFile = logPath.toLocal8Bit();
  pid_ = fork();
  // The parent returns here with the child's pid, or with -1 when fork failed.
  if (pid_ != 0) return;
  // The child appends stdout and stderr to the log; when the file cannot be opened it keeps the
  // streams it inherited.
  const int fd = open(logFile.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  execve(argv[0], argv.data(), envp.data());
  // Reached only when execve fails, so an exit code of 127 tells a program that could not be
  // started.
  _exit(127);
}

ChildProcess::~ChildProcess() {
  // Nothing is left to do when fork failed or the end was already reaped; otherwise the child is
  // killed and waited for, so no zombie remains.
  if (pid_ <= 0 || ended_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

void ChildProcess::Reap(int status) {
  ended_ = true;
  exited_ = WIFEXITED(status);
  code_ = exited_ ? WEXITSTATUS(status) : -1;
  signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  // Only a result equal to the pid means the child ended and its status is taken; any other
  // result, an error included, leaves it counted as running.
  if (waitpid(pid_, &status, WNOHANG) == pid_) Reap(status);
  return !ended_;
}

bool ChildProcess::Signal(int sig) {
  return Running() && kill(pid_, sig) == 0;
}

bool ChildProcess::Wait(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Each pass reaps through Running, so on true the exit fields are already set; a child that has
  // ended returns true even after the deadline.
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Nap();
  }
  return true;
}

QString ChildProcess::Log() const {
  QFile f(logPath_);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

bool ChildProcess::WaitForOutput(const QString& text, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!Log().contains(text)) {
    // At the deadline or at the child's end the log is read once more, so text written just before
    // the end still counts.
    if (std::chrono::steady_clock::now() >= end || !Running()) return Log().contains(text);
    Nap();
  }
  return true;
}

int FreePort() {
  // Binding to port 0 lets the system choose a free loopback port, read back with getsockname; the
  // result is 0 when bind or getsockname fails, and another process may take the port once the
  // socket is closed.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

Simulator::Simulator(const QString& program, const QString& logPath)
    : process_(program,
               {"--modbus-tcp-port", "0", "--ydn-tcp-port", "off", "--control-port", "off"},
               logPath) {
  // Without "ready" within 10 s, modbusPort_ stays 0 and ok() is false.
  if (!process_.WaitForOutput(QStringLiteral("ready\n"), 10000)) return;
  const auto m =
      QRegularExpression(QStringLiteral("modbus-tcp 127\\.0\\.0\\.1:(\\d+)")).match(process_.Log());
  if (m.hasMatch()) modbusPort_ = m.captured(1).toInt();
}

namespace {

// Device k (1-based): units 1..247 at register 0 (every fourth one at register 20, a device in
// high alarm), then the same units again at register 1 (humidity).
DeviceRecord NumberedSimDevice(int k, int port) {
  // k = 6 gives "Device 006" at register 20 (6 % 4 == 2) on unit 6; k = 250 gives register 1 on
  // unit 3.
  const bool second = k > 247;
  return SimDevice(QStringLiteral("Device %1").arg(k, 3, 10, QLatin1Char('0')),
                   second ? 1 : (k % 4 == 2 ? 20 : 0), port, second ? k - 247 : k);
}

}  // namespace

QString AddSimDevices(const QString& dbPath, int first, int last, int modbusPort) {
  // A DbError comes back as its message; the loop stops at the first device Insert refuses and
  // returns that text.
  try {
    storage::Connection db(QStringLiteral("folder-setup"), dbPath);
    storage::SetUpSchema(db);
    for (int k = first; k <= last; ++k) {
      const QString err = devicelist::Insert(db, NumberedSimDevice(k, modbusPort));
      if (!err.isEmpty()) return err;
    }
  } catch (const storage::DbError& e) {
    return e.message();
  }
  return {};
}

QString WriteDataFolder(const QString& dir, const FolderSetup& s) {
  const QString err = AddSimDevices(dir + "/Climora.db", 1, s.devices, s.modbusPort);
  if (!err.isEmpty()) return err;
  QFile ini(dir + "/Climora.INI");
  if (!ini.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write Climora.INI");
  ini.write(QStringLiteral("[PC]\nPAUSE_INTERVAL=%1\nSAVE_INTERVAL=%2\nCOMM_TIMEOUT=%3\n"
                           "[AS]\nSTART_IN_TRAY=0\nAUTOSTART_LOG=%4\n[WS]\nPORT=%5\n")
                .arg(s.pauseInterval)
                .arg(s.saveInterval)
                .arg(s.commTimeout)
                .arg(s.autostart ? 1 : 0)
                .arg(s.webPort)
                .toUtf8());
  return {};
}

namespace {

// A connection that never writes: it reads beside the running logger (and, after a kill, takes
// in the committed write-ahead log as any opener would).
template <typename Fn>
bool WithReader(const QString& dbPath, const QString& sql, Fn&& row) {
  // Opened for writing, but query_only makes any statement that would change the database fail,
  // and the busy timeout waits up to 5 s on a lock held by the logger.
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
            SQLITE_OK;
  ok = ok && sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
       sqlite3_exec(db, "pragma query_only = 1;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK;
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
  ok = ok && rc == SQLITE_DONE;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

}  // namespace

std::optional<long long> QueryInt(const QString& dbPath, const QString& sql) {
  long long v = 0;
  // v keeps the first column of the last row, and stays 0 when the query returns no row.
  if (!WithReader(dbPath, sql, [&](sqlite3_stmt* st) { v = sqlite3_column_int64(st, 0); }))
    return std::nullopt;
  return v;
}

std::optional<QStringList> QueryTexts(const QString& dbPath, const QString& sql) {
  QStringList out;
  if (!WithReader(dbPath, sql, [&](sqlite3_stmt* st) {
        // A NULL column becomes a null QString, so its row is still counted.
        const unsigned char* t = sqlite3_column_text(st, 0);
        out << (t ? QString::fromUtf8(reinterpret_cast<const char*>(t)) : QString());
      }))
    return std::nullopt;
  return out;
}
