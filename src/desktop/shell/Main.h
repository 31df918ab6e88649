#pragma once
// The main window: device grid, commands, status bar and tray. It observes the logger's core and
// only draws: every core callback is posted to the UI thread, and nothing waits for it.
#include <QAction>
#include <QMainWindow>
#include <QRecursiveMutex>
#include <QTimer>
#include <array>
#include <memory>

#include "core/CoreObserver.h"
#include "desktop/shell/AppContext.h"
#include "devices/DeviceTable.h"

class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QSystemTrayIcon;
class QMenu;
class LoggerCore;
namespace storage {
class Connection;
}
namespace accounts {
class AuditWriter;
}

class TClimoraForm : public QMainWindow, public CoreObserver {
  Q_OBJECT
 public:
  // Opens the database (throws storage::DbError when it cannot) and loads the device list into
  // the core (ctx.core), which it observes from then on.
  TClimoraForm(AppContext& ctx, Prompter& prompter);
  ~TClimoraForm() override;

  const QString& ApplicationFolder() const { return ctx_.applicationFolder; }
  void PaintValueCell(int col, int row, const QString& pattern, double value, int state, int error);
  void HandleRestoreMessage();
  void ShowTrayIcon();
  bool TrayAvailable() const;
  // A problem that must not stop the program (web port in use, mail failure): status bar text
  // and a box that does not wait.
  void ShowNotice(const QString& text, bool box = true);
  // Ends communication and every thread; safe to call twice.
  void Shutdown();

  // CoreObserver: posted to the UI thread.
  void OnDevicesChanged() override;
  void OnStatus(int sensorId, const QString& text) override;
  void OnReading(const DeviceView& view, bool transition) override;
  void OnLiveCleared() override;
  void OnSaved(const QDateTime& saveTime) override;
  void OnRunningChanged(bool running) override;
  void OnNotice(const QString& key, const QString& text) override;
  void OnEndOfPass(const QDateTime& lastReading) override;

  // UI-thread bodies (also used directly by tests).
  void ShowReadingOnUi(const DeviceView& view);
  void ClearLiveColumnsOnUi();
  void ShowDevicesOnUi();
  int RowOf(int sensorId) const;  // the grid row of a device, 0 when it is not listed

  // Device list.
  void LoadDeviceList();
  void FillDeviceGrid();
  void SizeDeviceGrid();

  QAction* ActMqttConfig;
  QAction *ActConfig, *ActNtfMailConfig, *ActDeleteDBRecords, *ActCompactDB, *ActClose, *ActAdd,
      *ActDelete, *ActEdit, *ActStart, *ActStop, *ActQuery, *ActChart, *ActWebClient, *ActContens,
      *ActAbout;
  QTableWidget* DGrid;
  QTimer* TimerDBDelete;
  QSystemTrayIcon* TrayIcon;
  QMenu* PopupMenuTray;
  std::array<QLabel*, 4> StatusPanels{};

  void ActConfigExecute();
  void ActMqttConfigExecute();
  void ActStartExecute();
  void ActStopExecute();
  void ActAddExecute();
  void ActEditExecute();
  void ActDeleteExecute();
  void ActCompactDBExecute();
  void ActWebClientExecute();
  void ActContensExecute();
  void OnTrayIconDblClick();
  // Alarms: acknowledges the current device's open alarm with a comment; the device name cell
  // of an unacknowledged alarm stands out (bold, red, kUnacknowledgedRole true).
  QAction* ActAcknowledge;
  void ActAcknowledgeExecute();
  void RefreshAckMarks();
  static constexpr int kUnacknowledgedRole = Qt::UserRole + 1;
  QString StatusText(int panel) const;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void CreateGrid();
  void ShowGridMenu(const QPoint& at);
  void CreateStatusBar();
  void CreateTray();
  void SetStatus(int panel, const QString& text);
  template <typename F>
  void OnUi(F f);
  QTableWidgetItem* GridCell(int row, int col);
  void SetRunningActions(bool running);
  void SelectNewestDevice();
  void FitGridColumns();
  QString CurrentDeviceId() const;
  void SelectDevice(const QString& sensorId);
  void OnCurrentCellChanged(int row, int col, int prevRow, int prevCol);
  void ShowSelectedReason();
  bool Running() const;

  AppContext& ctx_;
  Prompter& prompter_;
  LoggerCore& core_;
  std::unique_ptr<storage::Connection> db_;
  std::unique_ptr<accounts::AuditWriter> audit_;
  DeviceTable devices_;  // the UI's copy of the core's list, in grid order
  bool queryWasVisible_ = false;
  bool chartWasVisible_ = false;
  QString notice_;  // the last notice of panel 0
  bool shutDown_ = false;
  bool closeConfirmed_ = false;
};
