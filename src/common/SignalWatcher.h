#pragma once
// Turns the process signals that ask for an end (SIGTERM, SIGINT) or a reload (SIGHUP) into
// Qt signals on the thread that owns the watcher, so the program ends or reloads the same way
// as from its own commands. The only place that knows about POSIX signals.
#include <QObject>
#include <memory>

class QSocketNotifier;

class SignalWatcher : public QObject {
  Q_OBJECT
 public:
  // watchReload: also turn SIGHUP into Reload (the service); otherwise SIGHUP is left alone.
  explicit SignalWatcher(bool watchReload, QObject* parent = nullptr);
  // First thing in a program that reloads on SIGHUP: a reload asked for while the program
  // starts is kept and applied by the watcher made after the start, instead of ending the
  // process (the default action of SIGHUP).
  static void CatchReloadEarly();
  ~SignalWatcher() override;

 signals:
  void Terminate(int signalNumber);
  void Reload();

 private:
  void OnReadable();
  std::unique_ptr<QSocketNotifier> notifier_;
};
