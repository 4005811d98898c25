// The grant export and import windows ("设备授权导出", "设备授权导入").
//
// Both run their job on the window's own thread: the job is a loop inside
// the start handler that lets waiting window events run before each user or
// line, so that "停止", "关闭" and "清除屏幕" act between two transactions,
// never during one. Each window is created once, shown modally from the tab
// "通用指令" and hidden when closed, so its log and bar survive between
// showings.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "console/console_host.h"
#include "console/write_confirm.h"
#include "jobs/grants/grant_jobs.h"

class QCheckBox;
class QFileDialog;
class QProgressBar;
class QToolButton;

namespace rt8100::console {

class LogPane;

// What the two windows share: the tool bar, the log, the bar, the running
// flag and the file dialog. The subclasses say what "开始" does.
class GrantWindow : public QDialog {
  Q_OBJECT

 public:
  // The log-on passwords of the main window's fields, read at each start
  // and at each new log-on.
  using PasswordSource = std::function<jobs::GrantPasswords()>;

  // Whether the job's loop is on the stack.
  bool JobRunning() const { return in_job_; }
  LogPane* Log() const { return edMsg; }
  QProgressBar* Progress() const { return ProgressBar1; }
  QFileDialog* FileDialog() const { return dialog_; }

  // Shows the window modally and returns when it is closed; `operation`
  // (the caption of the button that showed it) names the window's outcomes
  // on the status bar.
  void ShowModal(const QString& operation = QString());
  // The status bar's outcome once the window has closed: the last job's
  // outcome line when one ran while it was shown, else "窗口已关闭".
  QString ClosingStatus() const;
  // The outcome line of the last start: "已完成", "已停止", "已取消，…",
  // "已拒绝：…", "失败：…"; empty before the first.
  const QString& Outcome() const { return outcome_; }

  // Who answers the questions before the users are deleted and before an
  // import goes on without its refused lines (tests answer in place of the
  // operator); message boxes by default.
  void SetWriteConfirm(WriteConfirm confirm) { confirm_ = std::move(confirm); }
  void SetRefusedLinesConfirm(RefusedLinesConfirm confirm) { refused_ = std::move(confirm); }

 public slots:
  virtual void btnStartClick() = 0;
  void btnStopClick();
  void btnExitClick();
  void OnClearScreen();

 protected:
  struct Form {
    const char* object_name;
    QString caption;
    int width;
    int height;
    const char* dialog_name;  // ExportDialog or ImportDialog
    bool save_dialog;
  };
  GrantWindow(const Form& form, ConsoleHost& host, PasswordSource passwords,
              QWidget* parent = nullptr);

  // The start that StartGrantExport/StartGrantImport take: the file dialog
  // with the proposed name and the ".txt" rule, and the buttons following
  // the running flag.
  jobs::GrantStart MakeStart();
  // Runs one start routine with this window as its host, then gives its
  // outcome line to the status bar (and to the log when it says more than
  // the job's own lines). `done` words a run that went to its end.
  void RunJob(const std::function<jobs::GrantJobOutcome(Link&, jobs::JobHost&)>& routine,
              const QString& done = QStringLiteral("已完成"));

  // FormCloseQuery + FormClose: the running flag clears; closing only hides.
  void closeEvent(QCloseEvent* event) override;
  // Escape closes the window the same way.
  void reject() override;

 private:
  class Host;

  // The dialog with the filter and the proposed name; the chosen name with
  // ".txt" appended unless it has that extension; nullopt when cancelled.
  std::optional<std::string> ChooseFile(const std::string& proposed);
  void SetRunning(bool running);
  // The run's outcome line, and whether the log lacks it.
  std::pair<QString, bool> OutcomeLine(const jobs::GrantJobOutcome& outcome,
                                       const QString& done) const;

  ConsoleHost& host_;
  PasswordSource passwords_;
  WriteConfirm confirm_ = AskBeforeWrite;
  RefusedLinesConfirm refused_ = AskImportTheRest;
  bool running_ = false;  // the running flag: cleared to stop the loop
  bool in_job_ = false;

  // How the run in hand is ending, as the window learns it.
  bool stop_pressed_ = false;
  bool file_cancelled_ = false;
  QString line_end_;                // the line's end, its reason line written
  CommandResult last_failure_ = 0;  // the last failed exchange the job noted
  QString last_line_;               // the job's last line that is not empty
  QString outcome_;
  bool ran_this_showing_ = false;
  QString operation_;

  QToolButton* ToolButton1 = nullptr;
  QToolButton* btnStart = nullptr;
  QToolButton* btnStop = nullptr;
  QToolButton* btnExit = nullptr;
  LogPane* edMsg = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QFileDialog* dialog_ = nullptr;
};

// "设备授权导出": the file first, then the log-on, then the export.
class TfrmGrantExport : public GrantWindow {
  Q_OBJECT

 public:
  TfrmGrantExport(ConsoleHost& host, PasswordSource passwords, QWidget* parent = nullptr);

 public slots:
  void btnStartClick() override;
};

// "设备授权导入": the log-on first, then the file, then the import; with
// "只同步差异" ticked, the sync instead, which deletes and adds only the
// users that differ.
class TfrmGrantImport : public GrantWindow {
  Q_OBJECT

 public:
  TfrmGrantImport(ConsoleHost& host, PasswordSource passwords, QWidget* parent = nullptr);

 public slots:
  void btnStartClick() override;

 private:
  QCheckBox* cbSyncOnly = nullptr;
};

}  // namespace rt8100::console
