#pragma once
// The main window: device grid, commands, status bar, tray, and the owner of the run-time state
// that the other windows and the acquisition threads share.
#include <QAction>
#include <QMainWindow>
#include <QRecursiveMutex>
#include <QTimer>
#include <array>
#include <memory>

#include "acquisition/AcquisitionHost.h"
#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"
#include "shell/AppContext.h"
#include "shell/UiInvoker.h"

class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QSystemTrayIcon;
class QMenu;
class TDeviceReader;
class TRedirect;
namespace storage {
class Connection;
}

class TClimoraForm : public QMainWindow, public IAcquisitionHost {
  Q_OBJECT
 public:
  // Opens the database (throws storage::DbError when it cannot), loads the device list and
  // creates the two acquisition threads, idle.
  TClimoraForm(AppContext& ctx, Prompter& prompter);
  ~TClimoraForm() override;

  const QString& ApplicationFolder() const { return ctx_.applicationFolder; }
  void PaintValueCell(int col, int row, const QString& pattern, double value);
  void HandleRestoreMessage();
  void ShowTrayIcon();
  bool TrayAvailable() const;
  // A problem that must not stop the program (web port in use, mail failure): status bar text
  // and a box that does not wait.
  void ShowNotice(const QString& text);
  // Ends communication and every thread; safe to call twice.
  void Shutdown();

  // IAcquisitionHost, called from the acquisition threads.
  int DeviceRowCount() const override { return devices_.RowCount(); }
  bool ShowStatus(int row, const QString& text) override;
  bool LoadDeviceParameters(int row, DeviceRecord& out) override;
  bool ApplyReading(int row, const QString& statusText, double value, const QDateTime& t) override;
  bool TakeLastEvent(int row, TransitionRecord& out) override;
  bool TakeRowReading(int row, RowReading& out) override;
  bool ClearLiveColumns() override;
  bool EndOfPass(const QDateTime& lastReading) override;
  bool AfterSave(const QDateTime& saveTime) override;

  // UI-thread bodies of the hand-overs (also used directly by tests).
  void ApplyReadingOnUi(int row, const QString& statusText, double value, const QDateTime& t);
  void ClearLiveColumnsOnUi();

  // Device list.
  void LoadDeviceList();
  void FillDeviceGrid();
  void SizeDeviceGrid();

  QAction *ActConfig, *ActNtfMailConfig, *ActDeleteDBRecords, *ActCompactDB, *ActClose, *ActAdd,
      *ActDelete, *ActEdit, *ActStart, *ActStop, *ActQuery, *ActChart, *ActWebClient, *ActContens,
      *ActAbout;
  QTableWidget* DGrid;
  QTimer* TimerDBDelete;
  QSystemTrayIcon* TrayIcon;
  QMenu* PopupMenuTray;
  std::array<QLabel*, 4> StatusPanels{};

  void ActConfigExecute();
  void ActStartExecute();
  void ActStopExecute();
  void ActAddExecute();
  void ActEditExecute();
  void ActDeleteExecute();
  void ActCompactDBExecute();
  void ActWebClientExecute();
  void ActContensExecute();
  void OnTrayIconDblClick();
  QString StatusText(int panel) const;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void CreateGrid();
  void CreateStatusBar();
  void CreateTray();
  void SetStatus(int panel, const QString& text);
  QTableWidgetItem* GridCell(int row, int col);
  void SetRunningActions(bool running);
  void SelectNewestDevice();
  void OnCurrentCellChanged(int row, int col, int prevRow, int prevCol);
  bool Running() const;

  AppContext& ctx_;
  Prompter& prompter_;
  QRecursiveMutex deviceListLock_;
  std::unique_ptr<storage::Connection> db_;
  DeviceTable devices_;
  LiveTables live_;
  QStringList pendingNotifications_;
  UiInvoker invoker_{this};
  std::unique_ptr<TRedirect> redirect_;
  std::unique_ptr<TDeviceReader> reader_;
  bool queryWasVisible_ = false;
  bool chartWasVisible_ = false;
  bool shutDown_ = false;
  bool closeConfirmed_ = false;
};
