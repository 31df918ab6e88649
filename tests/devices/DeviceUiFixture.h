#pragma once
// A main window on a real database file in a temporary folder, with the device dialog beside
// it, message boxes answered by a ScriptedPrompter, and helpers that answer the dialog's exec().
#include <gtest/gtest.h>

#include "QStringPrint.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "devices/DeviceList.h"
#include "desktop/devices/Sensor.h"
#include "desktop/devices/SensorGrid.h"
#include "devices/SensorRules.h"
#include "desktop/shell/AppContext.h"
#include "core/LoggerCore.h"
#include "desktop/shell/Main.h"
#include "desktop/shell/Prompter.h"
#include "storage/Database.h"

inline QString ShippedTemplates() {
  return QStringLiteral(CLIMORA_SOURCE_DIR "/resources/Sensor");
}

class DeviceUiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ctx_.applicationFolder = dir_.path() + '/';
    ctx_.iniPath = dir_.filePath("Climora.INI");
    ctx_.dbPath = dir_.filePath("Climora.db");
    CopyTemplates();
    core_ = std::make_unique<LoggerCore>(ctx_.dbPath);
    ctx_.core = core_.get();
    main_ = std::make_unique<TClimoraForm>(ctx_, prompter_);
    dlg_ = std::make_unique<TSensorForm>(main_.get(), TemplateFolder(), prompter_);
    ctx_.sensorForm = dlg_.get();
  }

  void TearDown() override {
    dlg_.reset();
    if (main_) main_->Shutdown();
    main_.reset();
    core_.reset();
  }

  void Reopen() {
    TearDown();
    core_ = std::make_unique<LoggerCore>(ctx_.dbPath);
    ctx_.core = core_.get();
    main_ = std::make_unique<TClimoraForm>(ctx_, prompter_);
    dlg_ = std::make_unique<TSensorForm>(main_.get(), TemplateFolder(), prompter_);
    ctx_.sensorForm = dlg_.get();
  }

  QString TemplateFolder() const { return dir_.filePath("Sensor"); }
  QString TemplatePath(const QString& file) const { return TemplateFolder() + '/' + file; }

  // Copies the shipped templates into the program folder of the test.
  void CopyTemplates() {
    QDir().mkpath(TemplateFolder());
    for (const QString& f : QDir(ShippedTemplates()).entryList({"*.xml"}, QDir::Files))
      ASSERT_TRUE(QFile::copy(ShippedTemplates() + '/' + f, TemplatePath(f)));
  }

  void WriteTemplate(const QString& file, const QByteArray& xml) {
    QFile f(TemplatePath(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
  }

  // Answers the dialog's next exec(): act() runs once it is shown, then OK (or Cancel) is
  // pressed. A dialog still open afterwards (OK refused) is cancelled, so no test can hang.
  void AnswerDialog(std::function<void(TSensorForm&)> act, bool ok = true) {
    TSensorForm* d = dlg_.get();
    QTimer::singleShot(0, d, [this, d, act, ok] {
      if (!d->isVisible()) return;
      ++dialogShown_;
      if (act) act(*d);
      if (ok) d->Button2->click();
      stillOpenAfterOk_ = d->isVisible();
      if (d->isVisible()) d->reject();
    });
  }

  // Fills the dialog from a shipped template, names the device and lets change() adjust it.
  std::function<void(TSensorForm&)> FromTemplate(const QString& file, const QString& name,
                                                 std::function<void(TSensorForm&)> change = {}) {
    return [this, file, name, change](TSensorForm& d) {
      d.LoadTemplate(TemplatePath(file));
      d.StringGridSettings->SetText(1, 1, name);
      if (change) change(d);
    };
  }

  void AddDevice(const QString& file, const QString& name,
                 std::function<void(TSensorForm&)> change = {}) {
    AnswerDialog(FromTemplate(file, name, change));
    main_->ActAddExecute();
  }

  std::vector<DeviceRecord> Stored() { return devicelist::Load(*ctx_.db); }

  QString GridText(int row, int col) const {
    const QTableWidgetItem* it = main_->DGrid->item(row - 1, col);
    return it ? it->text() : QString();
  }
  int CurrentRow() const { return main_->DGrid->currentRow() + 1; }
  int DeviceRows() const { return ctx_.devices->DeviceCount(); }

  QTemporaryDir dir_;
  AppContext ctx_;
  ScriptedPrompter prompter_;
  std::unique_ptr<LoggerCore> core_;
  std::unique_ptr<TClimoraForm> main_;
  std::unique_ptr<TSensorForm> dlg_;
  int dialogShown_ = 0;
  bool stillOpenAfterOk_ = false;
};
