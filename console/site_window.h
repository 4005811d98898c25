// The "现场" window: a site file's lines and controllers in one table, and a
// job run over the ticked controllers, one worker per line as rt8100ctl site
// runs it; each row shows its controller's last result as it comes.
//
// The window opens lines of its own (one link per line on the worker), so it
// needs nothing of the main window's link; a line the main window holds open
// is reported on its rows as a port in use.
#pragma once

#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "jobs/site/site_file.h"
#include "jobs/site/site_report.h"
#include "jobs/site/site_run.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace rt8100::console {

class SiteWindow : public QWidget {
  Q_OBJECT

 public:
  explicit SiteWindow(QWidget* parent = nullptr);
  ~SiteWindow() override;

  // Reads the site file into the table, every controller ticked; false and
  // the reasons in the note when it fails its check (the table is kept).
  bool OpenSite(const QString& path);
  // Runs the job on the ticked controllers; `path` is the folder or file of
  // the grant jobs. The output goes to `out_dir`, or to a dated folder beside
  // the site file. False when nothing runs (none ticked, already running).
  bool StartJob(jobs::SiteJobKind kind, const QString& path = {}, const QString& out_dir = {});
  // Reads the ticked controllers and writes the handover report to `out`
  // (a PDF); when done, opens it with the desktop's viewer if asked to.
  // False when nothing runs (none ticked, already running).
  bool StartReport(const QString& out, bool open_when_done = true);
  // Asks the workers to end after each line's exchange in progress.
  void Stop();
  // Where collect-records stores the records (the console's [records] store
  // setting; empty: RT8100_STORE, else the default file).
  void SetRecordStore(const QString& setting) { record_store_ = setting; }
  bool Running() const { return worker_.joinable(); }

  QTableWidget* table() const { return table_; }
  QString Note() const;

  // The table's columns.
  enum Column { kLine, kAddress, kName, kResult, kLastSeen, kDone, kColumns };

 signals:
  void JobFinished();
  // The report is written (`written` false: it could not be, `why` says).
  void ReportFinished(const QString& path, bool written, int not_reached);

 protected:
  void closeEvent(class QCloseEvent* event) override;

 private:
  class Observer;
  class ReportHost;
  void ChooseFile();
  void StartChosenJob();
  void ChooseReportFile();
  void ReportDone(const QString& path, bool written, const QString& why, int not_reached,
                  bool open_when_done);
  jobs::Site TickedSite() const;
  void ShowRow(const jobs::SiteRow& row);
  void ShowStarted(const QString& line, int position);
  void Finished(const jobs::SiteSummary& summary);
  int RowOf(const std::string& line, ControllerAddress address) const;
  void SetButtons(bool running);

  jobs::Site site_;
  QString site_path_;
  QString record_store_;
  QComboBox* job_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* report_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* note_ = nullptr;
  std::atomic<bool> stop_requested_{false};
  std::unique_ptr<Observer> observer_;
  std::thread worker_;
};

}  // namespace rt8100::console
