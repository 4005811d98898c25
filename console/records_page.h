// The tab "记录处理": count, read, clear and restore event records one
// command at a time, read and overwrite the five record pointers, and open
// the record collection window.
#pragma once

#include <QWidget>

#include "console/batch_window.h"
#include "console/console_host.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace rt8100::console {

class RecordQueryWindow;
class SpinEdit;

// The collection window's job: opens the record store (`store_setting`, as
// the settings name it) and the controller's record journal, shows the
// journal's path beside the progress bar, and collects until stopped.
BatchJob RecordCollectionJob(const std::string& store_setting = {});

// What the collection window shows beside its bar for a journal.
QString JournalNote(const QString& path, long recovered = 0, long lost = 0, long at_risk = 0);

class RecordsPage : public QWidget {
  Q_OBJECT

 public:
  explicit RecordsPage(ConsoleHost& host, QWidget* parent = nullptr);

 private slots:
  void OnReadRecordCount();
  void OnRestoreRecords();
  void OnClearRecords();
  void OnReadNextRecord();
  void OnReadRecordPointers();
  void OnWriteRecordPointers();
  void OnShowCollection();
  void OnShowRecordQuery();

 private:
  QWidget* BuildRecordGroup();
  QWidget* BuildPointerGroup();

  ConsoleHost& host_;
  SpinEdit* edRestoreNum = nullptr;
  SpinEdit* edLoadP = nullptr;
  SpinEdit* edSaveP = nullptr;
  QLineEdit* edBottom = nullptr;
  QLineEdit* edMaxLen = nullptr;
  QComboBox* edMF = nullptr;
  QCheckBox* cbSetSaveP = nullptr;
  RecordQueryWindow* query_window_ = nullptr;
};

}  // namespace rt8100::console
